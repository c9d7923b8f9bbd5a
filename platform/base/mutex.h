// A mutex and a condition variable the compiler can check: state guarded by a Mutex is declared
// GUARDED_BY(mutex_), functions that expect it held say REQUIRES(mutex_), and clang's
// -Wthread-safety proves every access holds the lock. Elsewhere the annotations compile away.
//
// A CondVar is bound to its Mutex when made, and declared after it. Waiting follows one shape:
// hold the Mutex, test the condition, wait while it is false.
//
//   Mutex mutex_;
//   CondVar changed_{&mutex_};
//   ...
//   MutexLock lock(mutex_);
//   while (queue_.empty() && !stopping_) changed_.wait();
//
// The test reads guarded state in the function that holds the lock, so the compiler checks it; a
// predicate lambda would be analysed as a function of its own that holds nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QM_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QM_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QM_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRE(...) QM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define REQUIRES(...) QM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace quillmoor {

class CondVar;

// Not recursive. Any thread may lock it; only the thread that holds it may unlock it.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its scope. unlock() and lock() let it go for a stretch (work that must run
// without the lock, such as a task taken from a queue) and take it back; the destructor releases
// it only when held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // REQUIRES: held.
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }
  // REQUIRES: not held.
  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A condition variable bound to one Mutex for its life, which every wait must hold. A wait gives
// the Mutex up while it sleeps and holds it again when it returns; it may return without a signal
// (spuriously), so callers test their condition in a loop. Any thread may signal, with or without
// the Mutex. The waits carry no annotation: the analysis cannot see that the caller's Mutex is the
// bound one, so the loop that tests the guarded condition is what it checks.
class CondVar {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CondVar(Mutex* mutex) : mutex_(mutex) {}
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // REQUIRES: the bound Mutex held.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_->mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();  // the caller's MutexLock (or lock()) still owns it
  }
  // False when `deadline` came first. REQUIRES: the bound Mutex held.
  bool waitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_->mutex_, std::adopt_lock);
    const bool signalled = condition_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
  }
  bool waitFor(Clock::duration spell) { return waitUntil(Clock::now() + spell); }

  // Wakes one waiter / every waiter.
  void signal() { condition_.notify_one(); }
  void signalAll() { condition_.notify_all(); }

 private:
  Mutex* const mutex_;
  std::condition_variable condition_;
};

}  // namespace quillmoor
