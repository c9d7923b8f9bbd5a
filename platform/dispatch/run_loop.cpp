#include "platform/dispatch/run_loop.h"

#include <iterator>
#include <vector>

#include "platform/dispatch/spin_wait.h"

namespace quillmoor::dispatch {

RunLoop::~RunLoop() {
  close();
}

void RunLoop::post(Task task) {
  {
    MutexLock lock(mutex_);
    if (closed_) return;  // `task` is destroyed here, on the posting thread
    tasks_.push_back(std::move(task));
    signalWork();
  }
  wake_.signal();
}

bool RunLoop::isCurrent() const {
  MutexLock lock(mutex_);
  return runner_ == std::this_thread::get_id();
}

void RunLoop::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    signalWork();
  }
  wake_.signal();
}

void RunLoop::close() {
  std::deque<Task> dropped;
  {
    MutexLock lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
    signalWork();
  }
  wake_.signal();
  dropped.clear();
  std::thread::id runner;
  {
    MutexLock lock(mutex_);
    runner = runner_;
  }
  // Timers belong to the running thread; close() is called there or after run() has returned.
  if (runner == std::thread::id() || runner == std::this_thread::get_id()) {
    auto timers = std::move(timers_);
    timers_.clear();
    timerDue_.clear();
  }
}

void RunLoop::signalWork() {
  signalled_.store(true, std::memory_order_release);
}

uint64_t RunLoop::addTimer(TimePoint due, Task task) {
  uint64_t id = nextTimerId_++;
  timers_.emplace(std::make_pair(due, id), std::move(task));
  timerDue_.emplace(id, due);
  return id;
}

bool RunLoop::cancelTimer(uint64_t id) {
  auto due = timerDue_.find(id);
  if (due == timerDue_.end()) return false;
  Task task = std::move(timers_.at({due->second, id}));
  timers_.erase({due->second, id});
  timerDue_.erase(due);
  return true;  // `task` goes here, after the maps are consistent again
}

bool RunLoop::runDueTimers() {
  TimePoint now = std::chrono::steady_clock::now();
  // Only timers due now and already present: a timer added by one of them waits for a later turn.
  std::vector<uint64_t> due;
  for (const auto& [key, task] : timers_) {
    if (key.first > now) break;
    due.push_back(key.second);
  }
  for (uint64_t id : due) {
    auto found = timerDue_.find(id);
    if (found == timerDue_.end()) continue;  // cancelled by an earlier timer of this turn
    auto node = timers_.extract({found->second, id});
    timerDue_.erase(found);
    node.mapped()();
    {
      MutexLock lock(mutex_);
      if (stopping_ || closed_) break;
    }
  }
  return !due.empty();
}

void RunLoop::waitForWork() {
  MutexLock lock(mutex_);
  while (!stopping_ && !closed_ && tasks_.empty()) {
    if (timers_.empty()) {
      wake_.wait();
    } else if (!wake_.waitUntil(timers_.begin()->first.first)) {
      return;
    }
  }
}

void RunLoop::run() {
  {
    MutexLock lock(mutex_);
    runner_ = std::this_thread::get_id();
  }
  bool worked = true;
  bool watch = false;  // this loop worked since it last watched for work
  for (;;) {
    std::deque<Task> batch;
    {
      MutexLock lock(mutex_);
      if (stopping_ || closed_) break;
      batch.swap(tasks_);
      signalled_.store(false, std::memory_order_relaxed);
    }
    bool ranTasks = !batch.empty();
    while (!batch.empty()) {
      Task task = std::move(batch.front());
      batch.pop_front();
      task();
      task = nullptr;  // release what it held before the next one runs
      MutexLock lock(mutex_);
      if (closed_) break;
      if (stopping_) {
        // What this turn did not reach waits, ahead of later posts, for the next run().
        tasks_.insert(tasks_.begin(), std::make_move_iterator(batch.begin()),
                      std::make_move_iterator(batch.end()));
        batch.clear();
        break;
      }
    }
    batch.clear();
    bool ranTimers = runDueTimers();
    if (ranTasks || ranTimers) {
      worked = true;
      watch = true;
      continue;
    }
    if (worked && idleHandler_) {
      worked = false;
      idleHandler_();
      continue;
    }
    if (watch) {
      watch = false;
      if (spinUntilSet(signalled_)) continue;
    }
    waitForWork();
  }
  MutexLock lock(mutex_);
  runner_ = std::thread::id();
  stopping_ = false;
}

}  // namespace quillmoor::dispatch
