// Leaks and lifetimes of loads and answers. A thousand load-and-query cycles leave nothing behind:
// in the address-sanitizer build LeakSanitizer checks the process at exit; in the others the heap
// blocks in use must not keep growing. Every callback and promise is answered or released, once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "guide_test_kit.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/support/temp_file.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMOOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMOOR_UNDER_ASAN 1
#endif
#endif

namespace quillmoor::guide {
namespace {

using quillmoor::testing::TempFile;
using scripthost::Promise;
using scripthost::ResponseCallback;
using testkit::at;
using testkit::GuideProbe;
using testkit::LoadOutcome;

const char* const kNow = "20250101120000 +0000";

// Channels c0 to c19, each with a programme on now and the next one, described at some length:
// a guide whose maps take some tens of kilobytes, so that keeping one per load would show.
std::string guide() {
  std::string xml = "<tv>";
  std::string programmes;
  for (int i = 0; i < 20; ++i) {
    const std::string id = "c" + std::to_string(i);
    xml += "<channel id=\"" + id + "\"><display-name>Channel " + id +
           "</display-name><icon src=\"" + id + ".png\"/></channel>";
    programmes +=
        "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"" + id +
        "\"><title>Now</title><desc>" + std::string(300, 'n') + "</desc></programme>";
    programmes +=
        "<programme start=\"20250101130000 +0000\" stop=\"20250101140000 +0000\" channel=\"" + id +
        "\"><title>Next</title><desc>" + std::string(300, 'x') + "</desc></programme>";
  }
  return xml + programmes + "</tv>";
}

// The bytes the process's live heap blocks take, in every arena, mapped blocks included. Unlike
// resident memory, it does not move with the allocator's caches: each thread that parses gets an
// arena whose freed pages stay resident, so resident memory grows with the cores, not the code.
int64_t liveHeapKiB() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<int64_t>((heap.uordblks + heap.hblkhd) / 1024);
}

// Every thread a load used has finished and given back what it held.
void settle() {
  dispatch::SerialQueue::waitUntilAllIdle();
}

TEST(GuideLifetime, AThousandLoadAndQueryCyclesLeaveNothingBehind) {
  TempFile good(guide());
  TempFile bad("<tv><channel id=\"a\"/><programme/></tv>");
  const std::string goodUrl = good.url();
  const std::string badUrl = bad.url();
  const std::string missingUrl = goodUrl + ".missing";
  GuideProbe probe(at(kNow));
  int64_t liveAt100 = 0;
  for (int cycle = 1; cycle <= 1000; ++cycle) {
    // Most loads store the guide; some fail to read, some end in a transfer error.
    const bool reads = cycle % 10 != 3 && cycle % 10 != 7;
    LoadOutcome outcome = probe.load(reads ? goodUrl : cycle % 10 == 3 ? badUrl : missingUrl);
    if (reads) {
      ASSERT_TRUE(outcome.stored()) << "cycle " << cycle;
      ASSERT_EQ(outcome.count, 20);
      ASSERT_EQ(probe.current("c7").find("title")->asString(), "Now");
      ASSERT_EQ(probe.page(0).asList().size(), 20u);
      ASSERT_EQ(probe.search("CHANNEL C7").asList().size(), 1u);
    } else {
      ASSERT_EQ(outcome.answered, cycle % 10 == 3) << "cycle " << cycle;
      ASSERT_EQ(outcome.count, 0);
      ASSERT_TRUE(probe.page(0).asList().empty());
    }
    ASSERT_TRUE(probe.channel("zz").isNull());
    ASSERT_TRUE(probe.page(1).asList().empty());
    ASSERT_EQ(
        probe.ask([](BackgroundManager& m, auto res, auto rej) { m.getCountPromise(res, rej); }),
        Value::integer(outcome.count));
    probe.lines().clear();
    if (cycle == 100) {
      settle();
      liveAt100 = liveHeapKiB();
    }
  }
  settle();
  const int64_t growthKiB = liveHeapKiB() - liveAt100;
  std::cout << "live heap blocks from cycle 100 to 1000: " << growthKiB << " KiB\n";
#if !defined(QUILLMOOR_UNDER_ASAN)
  // One load's guide (its block and maps) takes some tens of kilobytes, so keeping one per cycle
  // would grow the heap by tens of megabytes over the 900 cycles; keeping a kilobyte a cycle grows
  // it by about a megabyte. Without a leak it moves by tens of kilobytes, a few hundred on a busy
  // machine (a thread's small-block cache, a container's capacity), on one core as on fifteen.
  EXPECT_LT(growthKiB, 768);
#endif
}

// How often a channel delivered its answer and how often it was released unanswered.
struct Tally {
  std::atomic<int> delivered{0};
  std::atomic<int> dropped{0};
  int settled() const { return delivered + dropped; }

  // Counts under the lock, for a waiter (waitSettled).
  void note(std::atomic<int>& count) {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
};

// Waits until the tally has settled (an answer or a release), then until every thread is done.
// False when nothing settled within a minute.
bool waitSettled(Tally& tally) {
  std::unique_lock lock(tally.mutex);
  const bool settled =
      tally.changed.wait_for(lock, std::chrono::minutes(1), [&] { return tally.settled() > 0; });
  lock.unlock();
  settle();
  return settled;
}

TEST(GuideLifetime, EveryLoadCallbackIsAnsweredOrReleasedExactlyOnce) {
  TempFile good(guide());
  TempFile bad("<html/>");
  struct Case {
    const char* name;
    std::string url;
    bool answered;
  };
  const Case cases[] = {
      {"stored", good.url(), true},
      {"read failed", bad.url(), true},
      {"transfer error", good.url() + ".missing", false},
      {"not a URL", "", false},
  };
  GuideProbe probe(at(kNow));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tally tally;
    // Stands for the script's function: held by the callback until it is answered or released.
    auto function = std::make_shared<int>(0);
    std::weak_ptr<int> held = function;
    probe.module().getEpg(c.url,
                          ResponseCallback([&tally, function = std::move(function)](
                                               std::vector<Value>) { tally.note(tally.delivered); },
                                           [&tally] { tally.note(tally.dropped); }));
    ASSERT_TRUE(waitSettled(tally)) << "the load neither answered nor released its callback";
    EXPECT_EQ(tally.delivered, c.answered ? 1 : 0);
    EXPECT_EQ(tally.dropped, c.answered ? 0 : 1);
    EXPECT_TRUE(held.expired()) << "the script's function is still held";
  }
}

TEST(GuideLifetime, AnAnswerChannelIsReleasedOnceWhenItsLastHandleGoesUnanswered) {
  {
    Tally tally;
    {
      Promise promise = Promise::make([&](Value) { ++tally.delivered; },
                                      [&](std::string, std::string) { ++tally.delivered; },
                                      [&] { ++tally.dropped; });
      // Copies on other threads, all dropped unanswered.
      std::vector<std::thread> threads;
      for (int i = 0; i < 4; ++i) {
        threads.emplace_back([resolve = promise.resolve, reject = promise.reject] {});
      }
      for (auto& t : threads) t.join();
    }
    EXPECT_EQ(tally.delivered, 0);
    EXPECT_EQ(tally.dropped, 1);
  }
  {
    Tally tally;
    {
      ResponseCallback callback([&](std::vector<Value>) { ++tally.delivered; },
                                [&] { ++tally.dropped; });
      // Racing answers: exactly one is delivered.
      std::vector<std::thread> threads;
      for (int i = 0; i < 4; ++i) {
        threads.emplace_back([callback] { callback({Value::boolean(true)}); });
      }
      for (auto& t : threads) t.join();
    }
    EXPECT_EQ(tally.delivered, 1);
    EXPECT_EQ(tally.dropped, 0);
  }
  {
    // Every promise method of the module resolves once and releases nothing unanswered.
    GuideProbe probe(at(kNow));
    Tally tally;
    auto counted = [&] {
      return Promise::make([&](Value) { ++tally.delivered; },
                           [&](std::string, std::string) { ADD_FAILURE() << "rejected"; },
                           [&] { ++tally.dropped; });
    };
    for (int i = 0; i < 2; ++i) {
      Promise p = counted();
      probe.module().getEpgWithId("a", p.resolve, p.reject);
      p = counted();
      probe.module().getCurrentEPGById("a", p.resolve, p.reject);
      p = counted();
      probe.module().getEPGListWithPaging(-1, p.resolve, p.reject);
      p = counted();
      probe.module().getEpgListWithSearch(std::nullopt, p.resolve, p.reject);
      p = counted();
      probe.module().getCountPromise(p.resolve, p.reject);
      p.resolve(Value::integer(7));  // a second answer is ignored
    }
    EXPECT_EQ(tally.delivered, 10);
    EXPECT_EQ(tally.dropped, 0);
  }
}

}  // namespace
}  // namespace quillmoor::guide
