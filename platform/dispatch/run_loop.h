// RunLoop: a queue of tasks and timers served by whichever thread calls run().
//
// Posted tasks run in the order posted; a timer's task runs once its due time has come, timers due
// at the same moment in the order they were added. Each turn runs every task posted before the
// turn began, then every timer already due, so neither a stream of tasks nor a stream of timers
// starves the other.
//
// A loop that has just worked watches for new work for a bounded spell before it sleeps
// (spin_wait.h), so that an answer posted from another core meets no sleeping thread.
//
// Thread safety: post(), stop() and close() may be called from any thread; addTimer(),
// cancelTimer() and setIdleHandler() belong to the thread that runs the loop (or to
// any one thread while nobody runs it). After close(), posts are dropped (destroyed on the posting
// thread) and run() returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "platform/base/mutex.h"
#include "platform/dispatch/executor.h"

namespace quillmoor::dispatch {

class RunLoop final : public Executor {
 public:
  using Task = std::function<void()>;
  using TimePoint = std::chrono::steady_clock::time_point;

  RunLoop() = default;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop() override;

  void post(Task task) override;
  bool isCurrent() const override;

  // Serves tasks and timers on the calling thread until stop() or close().
  void run();
  // Makes run() return after the task it is running (or the next run() at once, when none is
  // running); queued work stays for a later run().
  void stop();
  // Stops for good: run() returns, queued tasks and timers are destroyed, later posts dropped.
  // Destroying the work happens on the calling thread, outside the loop's lock.
  void close();

  // Ids are positive and never reused.
  uint64_t addTimer(TimePoint due, Task task);
  bool cancelTimer(uint64_t id);

  // Runs on the loop's thread whenever a turn that did some work leaves nothing ready to run.
  void setIdleHandler(Task handler) { idleHandler_ = std::move(handler); }

 private:
  bool runDueTimers() EXCLUDES(mutex_);
  void signalWork() REQUIRES(mutex_);
  // Sleeps until there is work, a stop or a close, or the first timer is due.
  void waitForWork() EXCLUDES(mutex_);

  mutable Mutex mutex_;
  CondVar wake_{&mutex_};
  std::deque<Task> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::thread::id runner_ GUARDED_BY(mutex_);
  // Set with anything that ends a wait (a post, stop, close); cleared when the runner takes the
  // tasks. Read without the lock while the runner watches for work (spin_wait.h).
  std::atomic<bool> signalled_{false};

  // Owned by the running thread.
  std::map<std::pair<TimePoint, uint64_t>, Task> timers_;
  std::map<uint64_t, TimePoint> timerDue_;
  uint64_t nextTimerId_ = 1;
  Task idleHandler_;
};

}  // namespace quillmoor::dispatch
