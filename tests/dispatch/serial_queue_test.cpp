#include "platform/dispatch/serial_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmoor::dispatch {
namespace {

// Items from several submitting threads run one at a time, each thread's in the order it
// submitted them, on a thread that is not a submitter's, which knows itself as the queue's.
TEST(SerialQueueTest, ItemsRunOneAtATimeInSubmissionOrderOnTheQueuesThread) {
  auto queue = SerialQueue::create("order");
  auto other = SerialQueue::create("other");
  constexpr int kSubmitters = 4;
  constexpr int kEach = 500;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> knewItself{true};
  std::mutex mutex;
  std::vector<std::pair<int, int>> ran;  // (submitter, index)
  std::vector<std::thread::id> submitters;
  std::vector<std::thread::id> workers;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSubmitters; ++s) {
    threads.emplace_back([&, s] {
      {
        std::lock_guard lock(mutex);
        submitters.push_back(std::this_thread::get_id());
      }
      for (int i = 0; i < kEach; ++i) {
        queue->async([&, s, i] {
          if (running.fetch_add(1) != 0) overlapped = true;
          if (!queue->isCurrent() || other->isCurrent()) knewItself = false;
          {
            std::lock_guard lock(mutex);
            ran.emplace_back(s, i);
            workers.push_back(std::this_thread::get_id());
          }
          running.fetch_sub(1);
        });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  SerialQueue::waitUntilAllIdle();

  EXPECT_FALSE(queue->isCurrent());
  EXPECT_FALSE(overlapped) << "two items of one queue ran at the same time";
  EXPECT_TRUE(knewItself);
  ASSERT_EQ(ran.size(), size_t{kSubmitters * kEach});
  std::map<int, int> next;
  for (const auto& [s, i] : ran) EXPECT_EQ(i, next[s]++) << "submitter " << s;
  for (std::thread::id worker : workers) {
    EXPECT_EQ(std::count(submitters.begin(), submitters.end(), worker), 0);
  }
}

// Dropping the last handle cancels nothing; what an item held is released once it has run, and
// the idle queue then holds no thread. Work submitted later starts a worker again.
TEST(SerialQueueTest, QueuedWorkOutlivesItsHandleAndReleasesWhatItHeld) {
  auto held = std::make_shared<int>(0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> ran;
  {
    auto queue = SerialQueue::create("dropped");
    queue->async([held, released, &ran] {
      released.wait();
      ran.push_back(1);
    });
    queue->async([held, &ran] { ran.push_back(2); });
  }  // the last handle goes while the first item waits
  EXPECT_EQ(held.use_count(), 3);
  release.set_value();
  SerialQueue::waitUntilAllIdle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(held.use_count(), 1) << "a finished item still holds what it captured";

  auto queue = SerialQueue::create("again");
  std::promise<void> ranAgain;
  queue->async([&] { ranAgain.set_value(); });
  EXPECT_EQ(ranAgain.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  SerialQueue::waitUntilAllIdle();
}

// A queue's thread carries its label (as much of it as a thread name holds) and runs at the
// niceness of its quality of service.
TEST(SerialQueueTest, WorkerThreadsCarryTheLabelAndTheQualityOfService) {
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  struct Case {
    const char* label;
    QualityOfService qos;
    const char* threadName;
    int nice;
  };
  const Case cases[] = {
      {"guide.load", QualityOfService::kUserInitiated, "guide.load", base},
      {"a label longer than fifteen", QualityOfService::kDefault, "a label longer ", base},
      {"utility", QualityOfService::kUtility, "utility", std::max(base, 5)},
      {"background", QualityOfService::kBackground, "background", std::max(base, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto queue = SerialQueue::create(c.label, c.qos);
    EXPECT_EQ(queue->label(), c.label);
    std::promise<std::pair<std::string, int>> seen;
    queue->async([&seen] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      seen.set_value({name, getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)))});
    });
    auto [name, nice] = seen.get_future().get();
    EXPECT_EQ(name, c.threadName);
    EXPECT_EQ(nice, c.nice);
  }
  SerialQueue::waitUntilAllIdle();
}

}  // namespace
}  // namespace quillmoor::dispatch
