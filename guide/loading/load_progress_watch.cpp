/*
 * Keeps the watched loads in a list and works out the newest one's byte rate from samples taken as
 * it is read. Loads write their own counters without the lock, while the list and the samples are
 * touched only under the mutex.
 */
#include "guide/loading/load_progress_watch.h"

#include <algorithm>

namespace quillmoor::guide {

namespace {

// The rate is worked out over about the last second.
constexpr std::chrono::seconds kRateWindow{1};

}  // namespace

void LoadProgressWatch::Load::record(const LoadProgress& progress) {
  bytes_.store(progress.bytesReceived, std::memory_order_relaxed);
  // The largest uint64_t stands for an unknown total, so one atomic holds both cases; read turns
  // it back into an empty optional.
  total_.store(progress.totalBytes.value_or(kUnknownTotal), std::memory_order_relaxed);
  programmes_.store(progress.programmesRead, std::memory_order_relaxed);
  fromCache_.store(progress.fromCache, std::memory_order_relaxed);
}

std::shared_ptr<LoadProgressWatch::Load> LoadProgressWatch::add() {
  auto load = std::make_shared<Load>();
  MutexLock lock(mutex_);
  loads_.push_back(load);
  return load;
}

void LoadProgressWatch::remove(const std::shared_ptr<Load>& load) {
  MutexLock lock(mutex_);
  std::erase(loads_, load);
  // The samples go with their load: a later one could be allocated at the same address and be
  // taken for this one, its rate measured from old samples.
  if (sampled_ == load.get()) {
    sampled_ = nullptr;
    samples_.clear();
  }
}

LoadProgressWatch::Reading LoadProgressWatch::read(Clock::time_point now) {
  MutexLock lock(mutex_);
  if (loads_.empty()) return {};
  const Load& load = *loads_.back();
  const uint64_t bytes = load.bytes_.load(std::memory_order_relaxed);
  if (sampled_ != &load) {
    samples_.clear();
    sampled_ = &load;
    // Zero bytes at the load's start gives even the first read a span to measure over.
    samples_.emplace_back(load.started_, 0);
  }
  // Sampling comes before the delay check, so a rate is ready once figures show. The front is
  // dropped only while the next sample is itself a full window old: with samples at 0, 0.4, 1.1
  // and 1.5 s, the one at 0 goes and the rate spans 1.1 s.
  samples_.emplace_back(now, bytes);
  while (samples_.size() > 2 && now - samples_[1].first >= kRateWindow) samples_.pop_front();
  if (now - load.started_ < kDelay) return {true, std::nullopt};

  const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
  Figures figures;
  figures.bytesPerSecond =
      seconds > 0 ? static_cast<double>(bytes - samples_.front().second) / seconds : 0;
  figures.progress = {bytes, std::nullopt, load.programmes_.load(std::memory_order_relaxed),
                      load.fromCache_.load(std::memory_order_relaxed)};
  if (uint64_t total = load.total_.load(std::memory_order_relaxed); total != Load::kUnknownTotal) {
    figures.progress.totalBytes = total;
  }
  return {true, figures};
}

}  // namespace quillmoor::guide
