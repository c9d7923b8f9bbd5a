#include "platform/compression/body_decoder.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/compression/internal/decompressor.h"

namespace quillmoor::compression {

namespace {

// What xz's threads may hold without an account: each holds a block in and out (the threaded
// encoder's blocks are 3 x the dictionary, 24 MiB at the default preset).
constexpr uint64_t kXzThreadingLimit = 256ull * 1024 * 1024;

// The CPUs this process may run on (its affinity), not the machine's.
int availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

BodyDecoder::BodyDecoder(Format format, Sink sink, MemoryAccount* memory)
    : BodyDecoder(format, std::move(sink), memory, Limits{}) {}

BodyDecoder::BodyDecoder(Format format, Sink sink, MemoryAccount* memory, Limits limits)
    : sink_(std::move(sink)),
      format_(format == Format::kUndecided ? Format::kPlain : format),
      memory_(memory),
      limits_(limits),
      inflaterCharge_(memory),
      chargedSink_([this](std::span<const char> bytes) {
        // The dictionary is set up by the first call that decodes anything: charged before
        // anything decoded with it is passed on.
        return chargeInflater() && sink_(bytes);
      }) {
  if (format_ == Format::kGzip) inflater_ = internal::makeGzipDecompressor();
  if (format_ == Format::kXz) {
    uint64_t threadingBytes = limits_.threadingBytes ? limits_.threadingBytes : kXzThreadingLimit;
    if (memory_) threadingBytes = std::min(threadingBytes, memory_->limit() / 4);
    const int threads = limits_.threads > 0 ? limits_.threads : availableCpus();
    inflater_ = internal::makeXzDecompressor(threads, threadingBytes);
  }
}
BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::pass(std::span<const char> bytes) {
  if (format_ == Format::kPlain) {
    if (!bytes.empty() && !sink_(bytes)) stopped_ = true;
    return !stopped_;
  }
  error_ = inflater_->run(bytes, false, chargedSink_, stopped_);
  if (!error_ && !chargeInflater()) stopped_ = true;
  return !error_ && !stopped_;
}

bool BodyDecoder::chargeInflater() {
  return !memory_ || inflaterCharge_.set(inflater_->heldBytes());
}

bool BodyDecoder::feed(std::span<const char> bytes) {
  if (error_ || stopped_ || finished_) return false;
  if (bytes.empty()) return true;
  return pass(bytes);
}

bool BodyDecoder::finish() {
  if (!finished_) {
    finished_ = true;
    whole_ = finishBody();
    // Nothing more is decoded: the decompressor's memory goes back now, not with the decoder.
    inflater_.reset();
    inflaterCharge_.set(0);
  }
  return whole_;
}

bool BodyDecoder::finishBody() {
  if (error_ || stopped_) return false;
  if (format_ == Format::kPlain) return true;
  if (!inflater_->ended()) {
    error_ = inflater_->run({}, true, chargedSink_, stopped_);
    if (error_ || stopped_) return false;
  }
  if (!inflater_->ended()) {
    error_ = "the " + std::string(formatName(format_)) + " data is cut short";
    return false;
  }
  return true;
}

}  // namespace quillmoor::compression
