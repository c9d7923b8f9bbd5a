// Many loads at once, some failing and some stalled, while several threads ask every kind of
// question and the module is let go with loads still in flight. Run under the thread sanitizer:
// no race, every promise settled exactly once, every load callback answered or released once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "guide_test_kit.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_http_server.h"

namespace quillmoor::guide {
namespace {

using quillmoor::testing::Response;
using quillmoor::testing::TempFile;
using quillmoor::testing::TestHttpServer;
using scripthost::Promise;
using scripthost::ResponseCallback;
using testkit::at;

// Channels `ids`, each with two programmes still to come.
std::string guide(std::string_view ids) {
  std::string xml = "<tv>";
  std::string programmes;
  for (char id : ids) {
    xml += std::string("<channel id=\"") + id + "\"><display-name>Channel " + id +
           "</display-name></channel>";
    programmes += std::string(
                      "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 "
                      "+0000\" channel=\"") +
                  id + "\"><title>Now</title></programme>";
    programmes += std::string(
                      "<programme start=\"20250101130000 +0000\" stop=\"20250101140000 "
                      "+0000\" channel=\"") +
                  id + "\"><title>Next</title></programme>";
  }
  return xml + programmes + "</tv>";
}

struct Tally {
  std::atomic<int> delivered{0};
  std::atomic<int> dropped{0};
};

// Counts every answer channel it makes, and what became of each. Channels hold the counts, not
// the counter, so a late answer after a failed test finds them still there.
class Answers {
 public:
  ResponseCallback callback() {
    auto tally = track();
    return ResponseCallback(
        [s = state_, tally](std::vector<Value>) { s->settle(tally->delivered); },
        [s = state_, tally] { s->settle(tally->dropped); });
  }
  std::pair<Promise, std::shared_ptr<Tally>> promise() {
    auto tally = track();
    Promise p = Promise::make([s = state_, tally](Value) { s->settle(tally->delivered); },
                              [s = state_, tally](std::string, std::string) {
                                ADD_FAILURE() << "a promise was rejected";
                                s->settle(tally->delivered);
                              },
                              [s = state_, tally] { s->settle(tally->dropped); });
    return {p, tally};
  }
  // Waits until every channel has been answered or released.
  bool waitAllSettled(std::chrono::seconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->unsettled() == 0; });
  }
  size_t unsettled() {
    std::lock_guard lock(state_->mutex);
    return state_->unsettled();
  }
  // Channels answered or released more than once, and the totals.
  void expectEachSettledOnce(int& delivered, int& dropped) {
    std::lock_guard lock(state_->mutex);
    delivered = dropped = 0;
    for (const auto& t : state_->tallies) {
      EXPECT_EQ(t->delivered + t->dropped, 1);
      delivered += t->delivered;
      dropped += t->dropped;
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Tally>> tallies;
    // Counted under the lock, so that a waiter never misses the last one.
    void settle(std::atomic<int>& count) {
      {
        std::lock_guard lock(mutex);
        ++count;
      }
      changed.notify_all();
    }
    size_t unsettled() const {
      size_t n = 0;
      for (const auto& t : tallies) n += t->delivered + t->dropped == 0;
      return n;
    }
  };
  std::shared_ptr<Tally> track() {
    auto tally = std::make_shared<Tally>();
    std::lock_guard lock(state_->mutex);
    state_->tallies.push_back(tally);
    return tally;
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Every question the script can ask, once, each checked to settle before the call returns.
void askEverything(BackgroundManager& module, Answers& answers, int round) {
  const std::string id(1, "abcdz"[round % 5]);
  auto settledNow = [](const std::shared_ptr<Tally>& t) {
    EXPECT_EQ(t->delivered.load(), 1) << "a query did not settle before it returned";
  };
  {
    auto [p, t] = answers.promise();
    module.getEpgWithId(id, p.resolve, p.reject);
    settledNow(t);
  }
  {
    auto [p, t] = answers.promise();
    module.getCurrentEPGById(id, p.resolve, p.reject);
    settledNow(t);
  }
  {
    auto [p, t] = answers.promise();
    module.getEPGListWithPaging(round % 3 - 1, p.resolve, p.reject);
    settledNow(t);
  }
  {
    auto [p, t] = answers.promise();
    module.getEpgListWithSearch(round % 2 ? std::optional<std::string>("channel") : std::nullopt,
                                p.resolve, p.reject);
    settledNow(t);
  }
  {
    auto [p, t] = answers.promise();
    module.getCountPromise(p.resolve, p.reject);
    settledNow(t);
  }
  module.getCount(answers.callback());
  // A snapshot read while loads put their channels: every entry whole, under its own id.
  GuideSnapshot snapshot = module.myDictionary();
  for (const StoreEntry& entry : snapshot->entries()) {
    const Value* id = entry.channel.find("id");
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(snapshot->find(id->asString()), &entry);
    ASSERT_FALSE(entry.channel.find("programmes")->asList().empty());
  }
}

TEST(GuideStress, LoadsQueriesAndTeardownTogetherSettleEveryAnswerOnce) {
  TestHttpServer server;
  server.serve("/ab", {.body = guide("ab")});
  server.serve("/bc", {.body = guide("bc"), .chunked = true});
  server.serve("/404", testing::htmlPage(404));
  server.serve("/cut", {.body = guide("xy"), .fault = Response::Fault::kCutMidBody, .cutAt = 60});
  server.serve("/reset",
               {.body = guide("xy"), .fault = Response::Fault::kResetMidBody, .cutAt = 60});
  server.serve("/stall",
               {.body = guide("cd"), .fault = Response::Fault::kStallAfterHeaders, .cutAt = 30});
  server.serve("/slow", {.body = guide("d"),
                         .fault = Response::Fault::kSlowBody,
                         .bytesPerTick = 64,
                         .tick = std::chrono::milliseconds(1)});
  TempFile file(guide("ad"));
  const std::vector<std::string> urls = {server.url("/ab"),       server.url("/bc"),
                                         server.url("/404"),      server.url("/cut"),
                                         server.url("/reset"),    server.url("/stall"),
                                         server.url("/slow"),     file.url(),
                                         file.url() + ".missing", ""};

  std::atomic<int> lines{0};
  GuideEnvironment environment;
  environment.clock = Clock::fixed(at("20250101120000 +0000"));
  environment.diagnostics = [&lines](std::string_view) { ++lines; };
  auto module = BackgroundManager::create(environment);
  std::weak_ptr<BackgroundManager> watch = module;

  Answers loads;
  Answers queries;
  constexpr int kLoaders = 3;
  constexpr int kLoadsEach = 12;
  std::atomic<int> loadersRunning{kLoaders};
  std::vector<std::thread> threads;
  for (int l = 0; l < kLoaders; ++l) {
    threads.emplace_back([&, l] {
      for (int i = 0; i < kLoadsEach; ++i) {
        module->getEpg(urls[(l * kLoadsEach + i) % urls.size()], loads.callback());
      }
      --loadersRunning;
    });
  }
  // Ask until every load that can end by itself has ended (the four stalled ones cannot), so the
  // questions meet the puts of every load; at most a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto loadsRunning = [&] {
    return (loadersRunning > 0 || loads.unsettled() > 4) &&
           std::chrono::steady_clock::now() < deadline;
  };
  for (int q = 0; q < 3; ++q) {
    threads.emplace_back([&, q] {
      for (int round = q; loadsRunning() || round < q + 30; ++round) {
        askEverything(*module, queries, round);
      }
    });
  }
  for (auto& t : threads) t.join();

  // Another module, let go at once with its loads in flight.
  {
    auto brief = BackgroundManager::create(environment);
    for (const std::string& url : urls) brief->getEpg(url, loads.callback());
  }
  // Let go of the first with its stalled loads still waiting; they keep it alive.
  module.reset();
  ASSERT_TRUE(
      server.waitForStalls(5));  // every load of /stall: four of the first, one of the other
  EXPECT_FALSE(watch.expired()) << "a load in flight must keep its module";
  server.releaseStalls();

  ASSERT_TRUE(loads.waitAllSettled(std::chrono::seconds(60)))
      << loads.unsettled() << " loads unsettled";
  dispatch::SerialQueue::waitUntilAllIdle();
  EXPECT_TRUE(watch.expired()) << "the module outlived its loads";

  int delivered = 0;
  int dropped = 0;
  loads.expectEachSettledOnce(delivered, dropped);
  // Each URL's kind decides: stored guides and read failures answer (ab, bc, 404, stall, slow,
  // file: 22 loads of the first module, 6 of the other), transfer errors and bad URLs do not (cut,
  // reset, missing, "": 14 and 4).
  EXPECT_EQ(delivered, 28);
  EXPECT_EQ(dropped, 18);
  queries.expectEachSettledOnce(delivered, dropped);
  EXPECT_EQ(dropped, 0);
  EXPECT_GT(lines.load(), 0);
}

}  // namespace
}  // namespace quillmoor::guide
