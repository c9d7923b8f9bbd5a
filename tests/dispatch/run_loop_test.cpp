#include "platform/dispatch/run_loop.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quillmoor::dispatch {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(RunLoopTest, TasksInPostingOrderTimersInDueOrder) {
  RunLoop loop;
  std::vector<std::string> ran;
  // The loop stops once the last task and the last timer have both run, whichever comes first:
  // how the two interleave depends on when run() begins (on a busy machine every timer may be
  // due before the first task runs), so no clock decides when the test ends.
  int lastsToCome = 2;
  auto last = [&] {
    if (--lastsToCome == 0) loop.stop();
  };
  auto now = Clock::now();
  loop.addTimer(now + milliseconds(20), [&] {
    ran.push_back("t20");
    last();
  });
  loop.addTimer(now + milliseconds(5), [&] { ran.push_back("t5a"); });
  loop.addTimer(now + milliseconds(5), [&] { ran.push_back("t5b"); });
  uint64_t cancelled = loop.addTimer(now + milliseconds(1), [&] { ran.push_back("cancelled"); });
  EXPECT_TRUE(loop.cancelTimer(cancelled));
  EXPECT_FALSE(loop.cancelTimer(cancelled));
  loop.post([&] { ran.push_back("a"); });
  loop.post([&] {
    ran.push_back("b");
    loop.post([&] {
      ran.push_back("c");
      last();
    });
  });
  loop.run();
  // What the loop promises is each order.
  std::vector<std::string> tasks, timers;
  for (const std::string& name : ran) (name.starts_with('t') ? timers : tasks).push_back(name);
  EXPECT_EQ(tasks, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(timers, (std::vector<std::string>{"t5a", "t5b", "t20"}));
}

TEST(RunLoopTest, StopKeepsWhatIsQueuedAndIsRememberedWhileNotRunning) {
  RunLoop loop;
  std::vector<int> ran;
  loop.post([&] {
    ran.push_back(1);
    loop.stop();
  });
  loop.post([&] { ran.push_back(2); });
  loop.run();
  EXPECT_EQ(ran, std::vector<int>{1});
  loop.stop();  // before run(): the next run() returns at once
  loop.run();
  EXPECT_EQ(ran, std::vector<int>{1});
  loop.post([&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(RunLoopTest, IdleHandlerRunsWhenWorkRunsOut) {
  RunLoop loop;
  int idle = 0;
  int tasks = 0;
  loop.post([&] { ++tasks; });
  // The second burst comes from another thread once the first has left the loop idle, so that
  // the two can never run as one burst, however late run() begins.
  std::promise<void> firstIdle;
  loop.setIdleHandler([&] {
    if (++idle == 1) firstIdle.set_value();
    if (idle == 2) loop.stop();
  });
  std::thread poster([&] {
    firstIdle.get_future().wait();
    loop.post([&] { ++tasks; });
  });
  loop.run();
  poster.join();
  EXPECT_EQ(tasks, 2);
  EXPECT_EQ(idle, 2);  // once after each burst of work, never while waiting
}

TEST(RunLoopTest, CloseDropsQueuedAndLaterWork) {
  auto loop = std::make_shared<RunLoop>();
  auto held = std::make_shared<int>(0);
  loop->post([held] {});
  loop->addTimer(Clock::now() + milliseconds(1), [held] {});
  EXPECT_EQ(held.use_count(), 3);
  loop->close();
  EXPECT_EQ(held.use_count(), 1);
  loop->post([held] {});
  EXPECT_EQ(held.use_count(), 1);
  loop->run();  // returns at once
}

TEST(RunLoopTest, IsCurrentOnlyOnTheRunningThread) {
  RunLoop loop;
  EXPECT_FALSE(loop.isCurrent());
  bool inside = false;
  bool elsewhere = true;
  loop.post([&] {
    inside = loop.isCurrent();
    std::thread([&] { elsewhere = loop.isCurrent(); }).join();
    loop.stop();
  });
  loop.run();
  EXPECT_TRUE(inside);
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(loop.isCurrent());
}

}  // namespace
}  // namespace quillmoor::dispatch
