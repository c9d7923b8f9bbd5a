// The latch a benchmark thread waits on while the script runs a batch: the script's module method
// counts each finished batch (on the script thread) with the time the script measured for it,
// and the benchmark thread waits until the batch it started is counted.
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <condition_variable>
#include <mutex>

namespace quillmoor::bench {

class BatchLatch {
 public:
  // One more batch is finished; `milliseconds` is its time as the script measured it (0 when the
  // script measured none).
  void done(double milliseconds = 0) {
    {
      std::lock_guard lock(mutex_);
      ++batches_;
      milliseconds_ = milliseconds;
    }
    signal_.notify_all();
  }

  // Waits until `count` batches are finished and answers the last one's time.
  double waitFor(int count) {
    std::unique_lock lock(mutex_);
    signal_.wait(lock, [&] { return batches_ >= count; });
    return milliseconds_;
  }

  // How many batches are finished so far.
  int batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;  // with mutex_: a batch was counted
  int batches_ = 0;                 // GUARDED_BY(mutex_)
  double milliseconds_ = 0;         // GUARDED_BY(mutex_)
};

}  // namespace quillmoor::bench
