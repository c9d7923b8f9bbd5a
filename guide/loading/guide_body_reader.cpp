#include "guide/loading/guide_body_reader.h"

#include <atomic>
#include <optional>
#include <thread>

#include "guide/loading/internal/chunk_pipe.h"
#include "platform/compression/body_decoder.h"

namespace quillmoor::guide {

using compression::Format;

struct GuideBodyReader::State {
  State(Instant loadTime, ParallelReadOptions options)
      : memory(options.memory),
        reader(loadTime, std::move(options)),
        decoder([this](std::span<const char> bytes) { return reader.feed(bytes); }, memory),
        pipe(kMaxQueuedBytes, memory) {}

  ~State() { endPipe(); }

  MemoryAccount* memory;
  ParallelXmltvReader reader;
  compression::BodyDecoder decoder;  // on the decompressing thread once there is one
  std::string head;                  // the first bytes, until they tell the format
  // The feeding thread's: kUndecided until the first bytes tell.
  Format format = Format::kUndecided;
  // Set where the decoder runs once the body has failed for good.
  std::atomic<bool> failed{false};

  // A compressed body goes through the pipe to the decompressing thread.
  internal::ChunkPipe pipe;
  std::thread decompressor;

  bool decided() const { return format != Format::kUndecided; }
  bool overBudget() const { return memory && memory->spent(); }

  void decide(bool atEnd) {
    const Format sniffed = compression::sniff(head);
    if (sniffed == Format::kUndecided && !atEnd) return;
    // Too few bytes to be anything but plain text.
    format = sniffed == Format::kUndecided ? Format::kPlain : sniffed;
    if (format != Format::kPlain) decompressor = std::thread([this] { decompress(); });
    pass(std::exchange(head, std::string()));
  }

  void pass(std::string_view bytes) {
    if (bytes.empty()) return;
    if (overBudget()) {
      failed.store(true, std::memory_order_release);
      return;
    }
    if (!decompressor.joinable()) {
      if (!decoder.feed(bytes)) failed.store(true, std::memory_order_release);
      return;
    }
    pipe.put(bytes);
  }

  void decompress() {
    while (std::optional<std::string> chunk = pipe.take()) {
      // After a failure this only drains the pipe; past the budget nothing more is inflated.
      if (overBudget() || !decoder.feed(*chunk)) failed.store(true, std::memory_order_release);
    }
    decoder.finish();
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
    s.head.append(bytes.data(), bytes.size());
    s.decide(false);
  }
  return !s.failed.load(std::memory_order_acquire);
}

uint64_t GuideBodyReader::heldBytes() const {
  return state_->reader.heldBytes();
}

uint64_t GuideBodyReader::programmesRead() const {
  return state_->reader.programmesRead();
}

BodyRead GuideBodyReader::finish() {
  State& s = *state_;
  if (!s.decided()) s.decide(true);
  if (s.decompressor.joinable()) {
    s.endPipe();
  } else {
    s.decoder.finish();
  }
  // The reader is finished in every case, so that its parsers have ended. A body that cannot be
  // decompressed fails as such, whatever was read of it, and has no place in its document.
  BodyRead read = s.reader.finish();
  if (s.decoder.error()) {
    read.entries = *s.decoder.error();
    read.figures.failurePlace.reset();
  }
  GuideLoadFigures body;
  body.compression = compression::formatName(s.format);
  read.figures += body;
  return read;
}

}  // namespace quillmoor::guide
