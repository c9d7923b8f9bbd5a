#include "guide/loading/guide_body_reader.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "guide/loading/internal/chunk_pipe.h"
#include "guide/loading/memory_budget.h"
#include "platform/compression/body_decoder.h"

namespace quillmoor::guide {

using compression::Format;

struct GuideBodyReader::State {
  State(Instant loadTime, ParallelReadOptions options)
      : memory(options.memory),
        limits(decoderLimits(options)),
        pipe(queuedBytesFor(options), memory),
        reader(loadTime, std::move(options)) {}

  ~State() { endPipe(); }

  // The xz decoder's threads are as many as the parsers, and hold no more than the bytes in
  // flight.
  static compression::BodyDecoder::Limits decoderLimits(const ParallelReadOptions& options) {
    return {std::max(1, options.parsers), options.bytesInFlight};
  }
  // An eighth of the bytes in flight: compressed bytes inflate several times over.
  static size_t queuedBytesFor(const ParallelReadOptions& options) {
    if (options.bytesInFlight == 0) return kMaxQueuedBytes;
    return std::clamp<size_t>(options.bytesInFlight / 8, 16 * 1024, kMaxQueuedBytes);
  }

  MemoryAccount* memory;
  compression::BodyDecoder::Limits limits;
  compression::FormatSniffer sniffer;  // the first bytes, until they tell the format
  // The feeding thread's: kUndecided until the first bytes tell.
  Format format = Format::kUndecided;
  // Made once the format is told; on the decompressing thread once there is one.
  std::optional<compression::BodyDecoder> decoder;
  // The first failure seen, where the decoder runs or where the bytes arrive; it alone is reported.
  // Once the budget is spent, the decoder is abandoned mid-stream: finishing it would only find
  // the compressed data cut short, a consequence of the budget rather than a fault of the body.
  enum class Failure : int { kNone, kBudget, kBody };
  std::atomic<Failure> failure{Failure::kNone};

  // A compressed body goes through the pipe to the decompressing thread.
  internal::ChunkPipe pipe;
  std::thread decompressor;
  ParallelXmltvReader reader;  // made last: the decoder is bound to it before it is made

  bool decided() const { return format != Format::kUndecided; }
  bool overBudget() const { return memory && memory->spent(); }
  bool failed() const { return failure.load(std::memory_order_acquire) != Failure::kNone; }
  // Keeps the first failure; later ones change nothing.
  void fail(Failure f) {
    Failure none = Failure::kNone;
    failure.compare_exchange_strong(none, f, std::memory_order_acq_rel);
  }
  // The decoder answered false: it met damaged data, or the reader stopped it (past the budget,
  // or the document failed).
  Failure whyDecoderStopped() const {
    return !decoder->error() && overBudget() ? Failure::kBudget : Failure::kBody;
  }

  // Takes the body's first bytes (none at its end) until they tell its format, then makes the
  // decoder for it and hands it what was held.
  void decide(std::span<const char> bytes, bool atEnd) {
    format = atEnd ? sniffer.end() : sniffer.add(bytes);
    if (!decided()) return;
    decoder.emplace(
        format, [this](std::span<const char> decoded) { return reader.feed(decoded); }, memory,
        limits);
    if (format != Format::kPlain) decompressor = std::thread([this] { decompress(); });
    pass(sniffer.takeHead());
  }

  void pass(std::string_view bytes) {
    if (bytes.empty()) return;
    if (overBudget()) return fail(Failure::kBudget);
    if (!decompressor.joinable()) {
      if (!decoder->feed(bytes)) fail(whyDecoderStopped());
      return;
    }
    pipe.put(bytes);
  }

  void decompress() {
    while (std::optional<std::string> chunk = pipe.take()) {
      // After a failure this only drains the pipe; past the budget nothing more is inflated.
      if (failed()) continue;
      if (overBudget()) {
        fail(Failure::kBudget);
      } else if (!decoder->feed(*chunk)) {
        fail(whyDecoderStopped());
      }
    }
    finishDecoder();
  }

  // The end of the body, where the decoder runs: a compressed body that ends mid-stream fails
  // here, unless an earlier failure abandoned it.
  void finishDecoder() {
    if (overBudget()) fail(Failure::kBudget);
    if (!decoder->finish() && !failed()) fail(whyDecoderStopped());
  }

  // Ends the pipe and waits for the decompressor; without one, ends the decoder here.
  void endPipe() {
    if (!decompressor.joinable()) return;
    pipe.end();
    decompressor.join();
  }
};

GuideBodyReader::GuideBodyReader(Instant loadTime, ParallelReadOptions options)
    : state_(std::make_unique<State>(loadTime, std::move(options))) {}

GuideBodyReader::~GuideBodyReader() = default;

bool GuideBodyReader::feed(std::span<const char> bytes) {
  State& s = *state_;
  if (s.decided()) {
    s.pass(std::string_view(bytes.data(), bytes.size()));
  } else {
    s.decide(bytes, false);
  }
  return !s.failed();
}

uint64_t GuideBodyReader::heldBytes() const {
  return state_->reader.heldBytes();
}

uint64_t GuideBodyReader::programmesRead() const {
  return state_->reader.programmesRead();
}

BodyRead GuideBodyReader::finish() {
  State& s = *state_;
  if (!s.decided()) s.decide({}, true);
  if (s.decompressor.joinable()) {
    s.endPipe();
  } else {
    s.finishDecoder();
  }
  // The reader is finished in every case, so that its parsers have ended. The first failure is
  // the one reported: a body that could not be decompressed fails as such, whatever was read of
  // it, and has no place in its document; a budget spent first is the budget's failure, whatever
  // became of the decompression after it.
  BodyRead read = s.reader.finish();
  const State::Failure first = s.failure.load(std::memory_order_acquire);
  if (first == State::Failure::kBudget && !read.overBudget) {
    read.entries = overBudgetText(s.memory->limit());
    read.overBudget = true;
  } else if (first != State::Failure::kBudget && s.decoder->error()) {
    read.entries = *s.decoder->error();
    read.overBudget = false;
    read.document.failurePlace.reset();
  }
  read.body.compression = s.format;
  return read;
}

}  // namespace quillmoor::guide
