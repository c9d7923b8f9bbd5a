// Fuzzes the reading of a whole guide body into records: decompression, the XML
// reader and the XMLTV reading rules, fed chunk by chunk as a transfer delivers
// it.
//
// Input: one control byte, then the body. The control byte's low two bits
// choose the packaging (1: the body is gzip-compressed before it is fed, 2:
// xz-compressed, otherwise fed as it is, so a compressed seed is decompressed
// by the reader itself); its other bits seed the chunk sizes and choose the
// block size in which the reader gives the XML parser the body (a few bytes, so
// that the parser works incrementally on small inputs too, or the size loads
// use).
//
// Every read here refuses a token past kTokenLimit. A compressed input of a
// few kilobytes can inflate to megabytes (the bomb seeds do): it is first read
// as a load reads it, under kBudget, and a body that spends the budget must end
// as a failure and give back everything it held; such a body is not read again.
// Others go on to the checks below.
//
// Checks, beyond the sanitizers: the body read in chunks gives exactly what it
// gives read in one piece (records, their order and the failure message; for
// damaged compressed data only that it fails), no record is handed over once
// the reader has said the body failed, and the parallel reading the load uses
// (pieces of a few hundred bytes, two to four parsers) gives exactly the
// entries or the failure of one sequential parser.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <lzma.h>

#include "guide/loading/xmltv_reader.h"
#include "tests/guide/read_equivalence.h"
#include "tests/support/compression.h"

namespace {

using quillmoor::guide::Channel;
using quillmoor::guide::Programme;
using quillmoor::guide::XmltvReader;

// Far below what 16 KB of gzip inflates to (about 16 MB), far above what a
// plain input holds (and above the xz dictionary of the lightest preset).
constexpr uint64_t kBudget = 2 << 20;
// Below the limit a load under kBudget sets (tokenLimitFor), so that a
// compressed long token ends every read here within a few milliseconds; no
// plain input comes near it.
constexpr uint64_t kTokenLimit = 256 << 10;

struct Read {
  std::vector<Channel> channels;
  std::vector<Programme> programmes;
  std::optional<std::string> error;
};

[[noreturn]] void fault(const char *what) {
  __builtin_fprintf(stderr, "xmltv_body_fuzzer: %s\n", what);
  std::abort();
}

// Chunk sizes from a small generator: mostly short (splitting tokens, entities
// and multi-byte characters), now and then long.
class ChunkPlan {
public:
  explicit ChunkPlan(uint8_t seed) : state_(seed * 2654435761u + 1) {}
  size_t next() {
    state_ = state_ * 1103515245u + 12345u;
    uint32_t r = state_ >> 16;
    return (r & 7) == 0 ? 1 + (r >> 3) % 4096 : 1 + (r >> 3) % 13;
  }

private:
  uint32_t state_;
};

Read read(std::span<const char> body, size_t blockSize,
          std::optional<uint8_t> chunkSeed) {
  Read result;
  bool failed = false;
  XmltvReader reader(
      XmltvReader::Sink{
          [&](Channel c) {
            if (failed)
              fault("a channel was handed over after the body failed");
            result.channels.push_back(std::move(c));
          },
          [&](const Programme &p) {
            if (failed)
              fault("a programme was handed over after the body failed");
            result.programmes.push_back(p);
          }},
      blockSize, kTokenLimit);
  if (!chunkSeed) {
    failed = !reader.feed(body);
  } else {
    ChunkPlan plan(*chunkSeed);
    for (size_t at = 0; at < body.size();) {
      size_t size = std::min(plan.next(), body.size() - at);
      if (!reader.feed(body.subspan(at, size)))
        failed = true;
      at += size;
    }
  }
  bool finished = reader.finish();
  result.error = reader.error();
  if (finished == result.error.has_value())
    fault("finish() and error() disagree");
  if (failed && !result.error)
    fault("a feed failed but the body did not");
  return result;
}

// xz at the lightest preset: the default one sets up a hundred megabytes for
// every input.
std::string xzLight(std::string_view text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  size_t written = 0;
  if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t *>(text.data()),
                              text.size(),
                              reinterpret_cast<uint8_t *>(out.data()), &written,
                              out.size()) != LZMA_OK) {
    fault("xz compression failed");
  }
  out.resize(written);
  return out;
}

bool isDecoderFailure(const std::string &error) {
  return error.starts_with("the gzip data") || error.starts_with("the xz data");
}

// Reads the body as a load does under kBudget; answers whether it spent the
// budget.
bool spendsTheBudget(std::span<const char> body, size_t blockSize,
                     uint8_t control) {
  quillmoor::MemoryAccount memory(kBudget);
  quillmoor::guide::ParallelReadOptions options;
  options.parsers = 2 + control % 3;
  options.pieceBytes = kBudget / 64;
  options.xmlBlockSize = blockSize;
  options.maxTokenBytes = kTokenLimit;
  options.memory = &memory;
  const auto read = quillmoor::guide::testkit::readInPieces(
      body, quillmoor::Instant{}, options);
  if (memory.held() != 0) {
    __builtin_fprintf(stderr, "%llu bytes still charged\n",
                      static_cast<unsigned long long>(memory.held()));
    fault("a read under a budget did not give back everything it held");
  }
  if (memory.spent() && read.error.empty())
    fault("a read that spent its budget was stored");
  return memory.spent();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t control = data[0];
  std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (control & 3) {
  case 1:
    body = quillmoor::testing::gzipCompress(body);
    break;
  case 2:
    body = xzLight(body);
    break;
  default:
    break;
  }
  const size_t blockSize = (control >> 2) % 4 == 0
                               ? XmltvReader::kXmlBlockSize
                               : 1 + (control * 37u >> 2) % 64;
  if (spendsTheBudget(body, blockSize, control))
    return 0;
  Read whole = read(body, blockSize, std::nullopt);
  Read chunked = read(body, blockSize, static_cast<uint8_t>(control >> 2));
  // Damaged compressed data decodes to garbage before the damage is detected,
  // and how much of it the XML reader sees first depends on the decompressor's
  // buffering: either failure may win.
  if (whole.error && chunked.error &&
      (isDecoderFailure(*whole.error) || isDecoderFailure(*chunked.error))) {
    return 0;
  }
  if (whole.error != chunked.error) {
    __builtin_fprintf(stderr, "whole: %s\nchunked: %s\n",
                      whole.error.value_or("none").c_str(),
                      chunked.error.value_or("none").c_str());
    fault("the failure depends on how the body was cut");
  }
  if (whole.channels != chunked.channels)
    fault("the channels depend on how the body was cut");
  if (whole.programmes != chunked.programmes)
    fault("the programmes depend on how the body was cut");

  // "now" at the epoch keeps every programme whose stop is a time.
  const quillmoor::Instant now{};
  quillmoor::guide::ParallelReadOptions options;
  options.parsers = 2 + control % 3;
  options.pieceBytes = 64 + (control * 7u) % 512;
  options.xmlBlockSize = blockSize;
  options.maxTokenBytes = kTokenLimit;
  options.watchedIds = {"a", "B"};
  const auto sequential = quillmoor::guide::testkit::readSequentially(
      body, now, blockSize, kTokenLimit);
  const auto parallel = quillmoor::guide::testkit::readInPieces(
      body, now, options, 1 + (control * 13u) % 700);
  if (!sequential.error.empty() && !parallel.error.empty() &&
      (isDecoderFailure(sequential.error) ||
       isDecoderFailure(parallel.error))) {
    return 0;
  }
  if (parallel != sequential) {
    __builtin_fprintf(stderr, "sequential: %s\nparallel: %s\n",
                      sequential.describe().c_str(),
                      parallel.describe().c_str());
    fault("the parallel reading differs from the sequential one");
  }
  // The figures a load reports do not depend on the pieces either.
  options.parsers = 1;
  const auto one =
      quillmoor::guide::testkit::readInPieces(body, now, options, 4096);
  if (one.figures != parallel.figures) {
    __builtin_fprintf(stderr, "one parser: %s\nparallel: %s\n",
                      one.figures.c_str(), parallel.figures.c_str());
    fault("the parallel reading's figures differ from one parser's");
  }
  return 0;
}
