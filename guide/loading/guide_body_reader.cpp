#include "guide/loading/guide_body_reader.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/xml/body_decoder.h"

namespace quillmoor::guide {

struct GuideBodyReader::State {
  State(Instant loadTime, ParallelReadOptions options)
      : memory(options.memory),
        reader(loadTime, std::move(options)),
        decoder([this](std::span<const char> bytes) { return reader.feed(bytes); }),
        queuedCharge(memory) {}

  ~State() { endPipe(); }

  MemoryAccount* memory;
  ParallelXmltvReader reader;
  xml::BodyDecoder decoder;  // on the decompressing thread once there is one
  std::string head;          // the first bytes, until they tell the format
  bool decided = false;
  xml::BodyDecoder::Format format = xml::BodyDecoder::Format::kUndecided;
  // Set where the decoder runs once the body has failed for good.
  std::atomic<bool> failed{false};

  // The pipe to the decompressing thread.
  std::thread decompressor;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> chunks;  // GUARDED_BY(mutex)
  size_t queuedBytes = 0;          // GUARDED_BY(mutex)
  MemoryCharge queuedCharge;       // GUARDED_BY(mutex): queuedBytes
  bool ended = false;              // GUARDED_BY(mutex)

  bool overBudget() const { return memory && memory->spent(); }

  void decide(bool atEnd) {
    const auto format = xml::BodyDecoder::sniff(head);
    if (format == xml::BodyDecoder::Format::kUndecided && !atEnd) return;
    decided = true;
    // Too few bytes to be anything but plain text.
    this->format =
        format == xml::BodyDecoder::Format::kUndecided ? xml::BodyDecoder::Format::kPlain : format;
    const bool compressed =
        format == xml::BodyDecoder::Format::kGzip || format == xml::BodyDecoder::Format::kXz;
    if (compressed) decompressor = std::thread([this] { decompress(); });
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
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return queuedBytes < kMaxQueuedBytes; });
      chunks.emplace_back(bytes);
      queuedBytes += bytes.size();
      queuedCharge.set(queuedBytes);
    }
    changed.notify_all();
  }

  void decompress() {
    for (;;) {
      std::string chunk;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended || !chunks.empty(); });
        if (chunks.empty()) break;
        chunk = std::move(chunks.front());
        chunks.pop_front();
        queuedBytes -= chunk.size();
        queuedCharge.set(queuedBytes);
      }
      changed.notify_all();
      // After a failure this only drains the pipe; past the budget nothing more is inflated.
      if (overBudget() || !decoder.feed(chunk)) failed.store(true, std::memory_order_release);
    }
    decoder.finish();
  }

  // Ends the pipe and waits for the decompressor; without one, ends the decoder here.
  void endPipe() {
    if (!decompressor.joinable()) return;
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
    decompressor.join();
  }
};

GuideBodyReader::GuideBodyReader(Instant loadTime, ParallelReadOptions options)
    : state_(std::make_unique<State>(loadTime, std::move(options))) {}

GuideBodyReader::~GuideBodyReader() = default;

bool GuideBodyReader::feed(std::span<const char> bytes) {
  State& s = *state_;
  if (s.decided) {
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

GuideLoadFigures GuideBodyReader::takeFigures() {
  State& s = *state_;
  GuideLoadFigures figures = s.reader.takeFigures();
  switch (s.format) {
    case xml::BodyDecoder::Format::kUndecided:
      break;
    case xml::BodyDecoder::Format::kPlain:
      figures.compression = "none";
      break;
    case xml::BodyDecoder::Format::kGzip:
      figures.compression = "gzip";
      break;
    case xml::BodyDecoder::Format::kXz:
      figures.compression = "xz";
      break;
  }
  // A body that cannot be decompressed has no place in its document.
  if (s.decoder.error()) figures.failurePlace.reset();
  return figures;
}

std::variant<std::string, std::vector<GuideEntry>> GuideBodyReader::finish() {
  State& s = *state_;
  if (!s.decided) s.decide(true);
  if (s.decompressor.joinable()) {
    s.endPipe();
  } else {
    s.decoder.finish();
  }
  // The reader is finished in every case, so that its parsers have ended before anyone reads
  // its figures. A body that cannot be decompressed fails as such, whatever was read of it.
  auto read = s.reader.finish();
  if (s.decoder.error()) return *s.decoder.error();
  return read;
}

}  // namespace quillmoor::guide
