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

  // Whose word ends the read, once every thread of it has ended: the first failure seen. A budget
  // spent before anything failed is the budget's failure, whatever became of the decompression
  // after it; a body that could not be decompressed fails as such, whatever its document gave;
  // otherwise a budget spent by the end is the budget's failure, whatever the document gave (the
  // load held more than its budget); otherwise the document's read is the read.
  enum class Ending { kDocument, kDecoder, kBudget };
  Ending ending() const {
    if (failure.load(std::memory_order_acquire) == Failure::kBudget) return Ending::kBudget;
    if (decoder->error()) return Ending::kDecoder;
    if (overBudget()) return Ending::kBudget;
    return Ending::kDocument;
  }

  // The read, by that rule, from the document's read and the decoder's: the failure or entries of
  // the one whose word ends it, the document's figures (its failure place only when the body was
  // decompressed, since a body that could not be has no place in its document), and the body's.
  BodyRead endOf(DocumentRead document) const {
    BodyRead read;
    read.records = std::move(document.records);
    read.document = std::move(document.document);
    read.body.compression = format;
    switch (ending()) {
      case Ending::kDocument:
        read.entries = std::move(document.entries);
        break;
      case Ending::kDecoder:
        read.entries = *decoder->error();
        read.document.failurePlace.reset();
        break;
      case Ending::kBudget:
        read.entries = overBudgetText(memory->limit());
        read.overBudget = true;
        break;
    }
    return read;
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
  // The reader is finished in every case, so that its parsers have ended.
  return s.endOf(s.reader.finish());
}

}  // namespace quillmoor::guide
