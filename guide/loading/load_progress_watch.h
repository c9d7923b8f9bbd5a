// The progress of the loads a person watches, as figures: how far the latest one has come and at
// what rate over about the last second. Numbers only; drawing them is the console's job.
//
// A load is added as it starts and removed as it ends; with several at once the latest one added
// is the one read. Its figures are stored by its transfer thread after each chunk (four relaxed
// atomics, which is all the load pays) and read by whoever draws them, each on its own: figures
// that mix two neighbouring chunks are still true enough for a person.
//
// Threads: every member is thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "guide/loading/guide_load.h"
#include "platform/base/mutex.h"

namespace quillmoor::guide {

class LoadProgressWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // A load's figures are read only once it has run this long.
  static constexpr std::chrono::milliseconds kDelay{500};

  class Load {
   public:
    // The load's GuideLoadObserver::progress.
    void record(const LoadProgress& progress);

   private:
    friend class LoadProgressWatch;
    static constexpr uint64_t kUnknownTotal = std::numeric_limits<uint64_t>::max();
    std::atomic<uint64_t> bytes_{0};
    std::atomic<uint64_t> total_{kUnknownTotal};
    std::atomic<uint64_t> programmes_{0};
    std::atomic<bool> fromCache_{false};
    const Clock::time_point started_ = Clock::now();
  };

  struct Figures {
    LoadProgress progress;
    double bytesPerSecond = 0;
  };
  struct Reading {
    bool watching = false;           // some load is watched
    std::optional<Figures> figures;  // the latest load's, once it has run for kDelay
  };

  // The load counts as started now.
  std::shared_ptr<Load> add() EXCLUDES(mutex_);
  void remove(const std::shared_ptr<Load>& load) EXCLUDES(mutex_);
  // Each read is also a sample of the rate: read at the pace the figures are shown.
  Reading read(Clock::time_point now) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::vector<std::shared_ptr<Load>> loads_ GUARDED_BY(mutex_);  // latest last
  // (time, bytes) of the latest load over the last second, for the rate
  std::deque<std::pair<Clock::time_point, uint64_t>> samples_ GUARDED_BY(mutex_);
  const Load* sampled_ GUARDED_BY(mutex_) = nullptr;  // the load samples_ belong to
};

}  // namespace quillmoor::guide
