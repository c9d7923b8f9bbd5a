#include "platform/base/mutex.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace quillmoor {
namespace {

// A bounded queue in the shape every waiter in the project takes: both sides wait on one CondVar
// for a condition tested under the Mutex.
class Handoff {
 public:
  void put(int value) {
    MutexLock lock(mutex_);
    while (items_.size() >= 2) changed_.wait();
    items_.push_back(value);
    changed_.signalAll();
  }
  int take() {
    MutexLock lock(mutex_);
    while (items_.empty()) changed_.wait();
    int value = items_.front();
    items_.pop_front();
    changed_.signalAll();
    return value;
  }

 private:
  Mutex mutex_;
  CondVar changed_{&mutex_};
  std::deque<int> items_ GUARDED_BY(mutex_);
};

TEST(CondVar, WaitersOnBothSidesOfABoundedQueueSeeEveryValueInOrder) {
  Handoff handoff;
  constexpr int kCount = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) handoff.put(i);
  });
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(handoff.take(), i);
  producer.join();
}

TEST(CondVar, ATimedWaitWithNoSignalEndsAtItsDeadline) {
  Mutex mutex;
  CondVar never(&mutex);
  MutexLock lock(mutex);
  // A spurious wake-up may return true early; once the deadline has passed, the wait says so.
  const auto deadline = CondVar::Clock::now() + std::chrono::milliseconds(1);
  bool signalled = true;
  while (signalled) signalled = never.waitUntil(deadline);
  EXPECT_GE(CondVar::Clock::now(), deadline);
}

struct Shared {
  Mutex mutex;
  int value GUARDED_BY(mutex) = 0;
};

TEST(MutexLock, LetsGoForAStretchAndTakesTheMutexBack) {
  Shared shared;
  MutexLock lock(shared.mutex);
  lock.unlock();
  std::thread([&] {
    MutexLock theirs(shared.mutex);
    shared.value = 1;
  }).join();
  lock.lock();
  EXPECT_EQ(shared.value, 1);
}

}  // namespace
}  // namespace quillmoor
