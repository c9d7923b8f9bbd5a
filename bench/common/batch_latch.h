// The latch a benchmark thread waits on while the script runs a batch: the script's module method
// counts each finished batch (on the script thread) with the time the script measured for it,
// and the benchmark thread waits until the batch it started is counted.
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include "platform/base/mutex.h"

namespace quillmoor::bench {

class BatchLatch {
 public:
  // One more batch is finished; `milliseconds` is its time as the script measured it (0 when the
  // script measured none).
  void done(double milliseconds = 0) {
    {
      MutexLock lock(mutex_);
      ++batches_;
      milliseconds_ = milliseconds;
    }
    signal_.signalAll();
  }

  // Waits until `count` batches are finished and answers the last one's time.
  double waitFor(int count) {
    MutexLock lock(mutex_);
    while (batches_ < count) signal_.wait();
    return milliseconds_;
  }

  // How many batches are finished so far.
  int batches() {
    MutexLock lock(mutex_);
    return batches_;
  }

 private:
  Mutex mutex_;
  CondVar signal_{&mutex_};  // a batch was counted
  int batches_ GUARDED_BY(mutex_) = 0;
  double milliseconds_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quillmoor::bench
