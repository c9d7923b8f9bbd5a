/*
 * Runs complete guide loads against a local HTTP server, temporary files or a stub session, and
 * checks what ends up stored, answered, written as lines and told to observers. Simple cases go
 * through a GuideProbe, which gives back one outcome per load; tests that look into the middle of
 * a load call getEpg or startGuideLoad themselves and learn of the end through a promise.
 * Callbacks may come on other threads, so their results are read only after that promise is set,
 * or under a mutex. To overlap two loads, a response is stalled, the test waits until the stall is
 * reached, acts, and then lets the response go. The expected counts rest on the small guide built
 * here and on the fixed clock, so a change to either moves many checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "guide_test_kit.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/support/compression.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_http_server.h"

namespace quillmoor::guide {
namespace {

using quillmoor::testing::Response;
using quillmoor::testing::TempFile;
using quillmoor::testing::TestHttpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::at;
using testkit::GuideProbe;
using testkit::LoadOutcome;

// Noon lies inside "A now" (11:00 to 13:00) and "B now" (11:00 to 12:30), after "B over" (ended
// 11:00) and before "A next" (starts 13:00). The kept and dropped counts below follow from that.
const char* const kNow = "20250101120000 +0000";

// Channels a and b with programmes that have not ended; b's first has.
std::string guide(std::string_view a = "a", std::string_view b = "b") {
  // Other tests count on these details: four programmes of which three are left at noon, an icon
  // for the first channel only, and a desc for "A now" only. The ids go into the XML unescaped, so
  // they must not hold markup characters.
  return std::string("<?xml version=\"1.0\"?><tv>") + "<channel id=\"" + std::string(a) +
         "\"><display-name>Channel " + std::string(a) + "</display-name><icon src=\"" +
         std::string(a) + ".png\"/></channel>" + "<channel id=\"" + std::string(b) +
         "\"><display-name>Channel " + std::string(b) + "</display-name></channel>" +
         "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"" +
         std::string(a) + "\"><title>A now</title><desc>About A</desc></programme>" +
         "<programme start=\"20250101130000 +0000\" stop=\"20250101140000 +0000\" channel=\"" +
         std::string(a) + "\"><title>A next</title></programme>" +
         "<programme start=\"20250101100000 +0000\" stop=\"20250101110000 +0000\" channel=\"" +
         std::string(b) + "\"><title>B over</title></programme>" +
         "<programme start=\"20250101110000 +0000\" stop=\"20250101123000 +0000\" channel=\"" +
         std::string(b) + "\"><title>B now</title></programme>" + "</tv>";
}

// Fits only guide() with its default ids, loaded at kNow. The count of 2 is of channels, not of
// programmes.
void expectGuideStored(GuideProbe& probe, const LoadOutcome& outcome) {
  EXPECT_TRUE(outcome.stored());
  EXPECT_EQ(outcome.count, 2);
  // Compares the JSON as text, so it also pins the order of the keys, the order of the programmes
  // and the explicit null that stands for a missing desc.
  EXPECT_EQ(
      probe.channel("a").toJson(),
      R"({"id":"a","display_name":"Channel a","icon":"a.png","programmes":[)"
      R"({"stop":"20250101130000 +0000","title":"A now","channel":"a","desc":"About A","start":"20250101110000 +0000"},)"
      R"({"stop":"20250101140000 +0000","title":"A next","channel":"a","desc":null,"start":"20250101130000 +0000"}]})");
  EXPECT_EQ(probe.current("b").find("title")->asString(), "B now");
}

TEST(GuideLoad, StoresAGuideServedOverHttp) {
  TestHttpServer server;
  server.serve("/guide.xml", {.body = guide()});
  GuideProbe probe(at(kNow));
  LoadOutcome outcome = probe.load(server.url("/guide.xml"));
  expectGuideStored(probe, outcome);
  // A stored load writes this one line and no other, and its time is the probe's fixed clock, not
  // the machine's. Loads that fail or are rejected add a second line, as the tests below show.
  EXPECT_THAT(outcome.lines, ElementsAre("start response: 2025-01-01 12:00:00 +0000"));
}

TEST(GuideLoad, StoresTheSameGuideWhateverItsPackaging) {
  TestHttpServer server;
  const std::string plain = guide();
  server.serve("/plain", {.body = plain, .chunked = true});
  // The same gzip bytes are served in two ways. Here the header declares them, so the transfer
  // decodes them; as /guide.xml.gz they come without that header, and the load has to unpack the
  // body itself.
  server.serve("/transfer-gzip", {.body = testing::gzipCompress(plain), .contentEncoding = "gzip"});
  server.serve("/guide.xml.gz", {.body = testing::gzipCompress(plain)});
  server.serve("/guide.xml.xz", {.body = testing::xzCompress(plain)});
  // The path asked for has no .gz suffix; only the target of the redirect does.
  server.redirect("/moved", "/guide.xml.gz");
  TempFile file(plain);
  TempFile gz(testing::gzipCompress(plain), ".xml.gz");
  TempFile xz(testing::xzCompress(plain), ".xml.xz");
  const std::string urls[] = {server.url("/plain"),
                              server.url("/transfer-gzip"),
                              server.url("/guide.xml.gz"),
                              server.url("/guide.xml.xz"),
                              server.url("/moved"),
                              file.url(),
                              gz.url(),
                              xz.url()};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    // A fresh probe for each URL, so that a guide left by the previous packaging cannot satisfy
    // the checks for this one.
    GuideProbe probe(at(kNow));
    expectGuideStored(probe, probe.load(url));
  }
}

// The ways a load can fail on its way in are one table in guide_faults_test.cpp.

// Each end state reaches the native observer once, after its effects, which come in their order:
// the line, the puts, then the answer.
TEST(GuideLoad, EachEndIsOneOutcomeSeenAfterItsLinePutsAndAnswer) {
  TempFile good(guide());
  TempFile bad("<html/>");
  struct Case {
    const char* name;
    std::string url;
    // A pointer to the one predicate that must hold for this end, called on the outcome below.
    bool (GuideLoadOutcome::*is)() const;
    int64_t count;  // store size the answer and the observer find
    size_t lines;
  };
  // The line counts include the start line: a stored load writes nothing more, while the other
  // three add one line that tells why they ended. "read failed" is answered although it stores
  // nothing, so an answer alone does not mean success.
  const Case cases[] = {
      {"rejected", "", &GuideLoadOutcome::rejected, 0, 2},
      {"ended unanswered", good.url() + ".missing", &GuideLoadOutcome::endedUnanswered, 0, 2},
      {"read failed", bad.url(), &GuideLoadOutcome::readFailed, 0, 2},
      {"stored", good.url(), &GuideLoadOutcome::stored, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuideProbe probe(at(kNow));
    std::promise<GuideLoadOutcome> ended;
    // -1 means that no answer came. Zero would not do, since an answered load can find an empty
    // store, as "read failed" does.
    int64_t countAtAnswer = -1;
    size_t linesAtAnswer = 0;
    int endings = 0;
    // Records the store size and the line count at the moment of the answer; if a put or a line
    // came later, the comparison after the load would show it.
    probe.module().getEpg(c.url, scripthost::ResponseCallback([&](std::vector<Value>) {
                            countAtAnswer = probe.count();
                            linesAtAnswer = probe.lines().lines().size();
                          }),
                          GuideLoadObserver{[&](const GuideLoadOutcome& outcome) {
                            ++endings;
                            EXPECT_EQ(probe.lines().lines().size(), c.lines);
                            // Set last in the observer, so that once the future is ready the test
                            // can read what both callbacks wrote without a lock.
                            ended.set_value(outcome);
                          }});
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    GuideLoadOutcome outcome = future.get();
    // The outer parentheses are needed because a call binds tighter than the .* operator.
    EXPECT_TRUE((outcome.*c.is)());
    EXPECT_EQ(endings, 1);
    EXPECT_EQ(probe.count(), c.count);
    if (outcome.answer()) {
      EXPECT_EQ(countAtAnswer, c.count);  // the answer comes after every put
      EXPECT_EQ(linesAtAnswer, c.lines);
    } else {
      EXPECT_EQ(countAtAnswer, -1);
    }
    // Only a stored end carries entries. They come in the order of the guide, a before b, and each
    // has its key beside the channel value.
    if (const auto* stored = std::get_if<LoadStored>(&outcome.end)) {
      ASSERT_EQ(stored->entries.size(), 2u);
      EXPECT_EQ(stored->entries[0].key, "a");
      EXPECT_EQ(stored->entries[1].channel.find("id")->asString(), "b");
    }
  }
}

TEST(GuideLoad, NoErrorAndNoDataWritesItsLine) {
  // A session that ends a transfer with neither error nor data.
  class NoDataSession final : public UrlSession {
   public:
    // Both methods call done before they return, so the load sees its transfer end while it is
    // still starting it.
    void dataTask(const Url&, DataCompletion done) override { done(std::nullopt, std::nullopt); }
    void streamTask(const Url&, ChunkHandler, StreamCompletion done, LengthHandler, SourceHandler,
                    ConfirmHandler) override {
      done(std::nullopt, false, std::nullopt);
    }
  };
  // The address is never contacted, because the stub session answers by itself; the URL only has
  // to be a valid one.
  GuideProbe probe(at(kNow), std::make_shared<NoDataSession>());
  LoadOutcome outcome = probe.load("http://127.0.0.1/guide.xml");
  EXPECT_FALSE(outcome.answered);
  EXPECT_THAT(outcome.lines,
              ElementsAre(StartsWith("start response: "), "Error: No data returned"));
  EXPECT_EQ(outcome.count, 0);
}

TEST(GuideLoad, AGuideWhoseProgrammesAllEndedStoresNothingButSucceeds) {
  TempFile file(guide());
  // "A next" stops at exactly 14:00, so this also pins the boundary: a programme whose stop equals
  // the clock's time counts as ended.
  GuideProbe probe(at("20250101140000 +0000"));  // the last programme ends now
  LoadOutcome outcome = probe.load(file.url());
  EXPECT_TRUE(outcome.stored());
  // Both channels are declared in the guide, yet neither is stored: a channel with no programme
  // left is not put. The load still counts as stored, not as failed.
  EXPECT_EQ(outcome.count, 0);
}

TEST(GuideLoad, OverlappingLoadsEachEmptyAtTheirStartAndAddTheirOwnAtTheirEnd) {
  TestHttpServer server;
  server.serve(
      "/first",
      {.body = guide("a", "b"), .fault = Response::Fault::kStallAfterHeaders, .cutAt = 10});
  // The ids are shifted so that the two guides share only b. Here b takes the first channel's role
  // and has two programmes left; in the first guide it has one.
  server.serve("/second", {.body = guide("b", "c")});

  GuideProbe probe(at(kNow));
  std::promise<std::vector<Value>> firstAnswer;
  probe.module().getEpg(server.url("/first"),
                        scripthost::ResponseCallback(
                            [&](std::vector<Value> a) { firstAnswer.set_value(std::move(a)); }));
  // Makes sure that the first load is under way and held open before the second starts. Without
  // this wait the two could end in either order and the checks on order would mean nothing.
  ASSERT_TRUE(server.waitForStalls(1));
  EXPECT_EQ(probe.count(), 0);  // a query during a load sees the emptied store

  LoadOutcome second = probe.load(server.url("/second"));
  EXPECT_TRUE(second.stored());
  EXPECT_EQ(probe.count(), 2);  // b and c

  // The second load has left b, c. The first now puts its a and b: b is replaced where it stands
  // and a is added at the end, which gives three channels with b still at index 0.
  server.releaseStalls();
  auto future = firstAnswer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::vector<Value>{Value::boolean(true)});
  // The union of both loads; b keeps its place from the second load.
  EXPECT_EQ(probe.count(), 3);
  GuideSnapshot store = probe.module().myDictionary();
  EXPECT_EQ(store->at(0).channel.find("id")->asString(), "b");
  // ... and holds the later put: in the first guide b has one programme left.
  EXPECT_EQ(store->at(0).channel.find("programmes")->asList().size(), 1u);
}

TEST(GuideLoad, AFailedLoadNeverUndoesAnotherLoadsPuts) {
  auto server = std::make_unique<TestHttpServer>();
  server->serve(
      "/cut", {.body = guide("x", "y"), .fault = Response::Fault::kStallAfterHeaders, .cutAt = 50});
  // These ids, a and b, differ from the cut guide's x and y, so anything the cut load had stored
  // would show.
  server->serve("/good", {.body = guide()});
  GuideProbe probe(at(kNow));
  probe.module().getEpg(server->url("/cut"), scripthost::ResponseCallback([](std::vector<Value>) {
                          ADD_FAILURE() << "a cut transfer must not answer";
                        }));
  ASSERT_TRUE(server->waitForStalls(1));
  // Taken now because the server is gone by the time the URL is needed for the wait below.
  const std::string cutUrl = server->url("/cut");
  EXPECT_TRUE(probe.load(server->url("/good")).stored());
  server.reset();  // the stalled connection ends short of its length
  // A cut transfer gives no answer to wait for, so the test waits until the session has counted
  // this URL's transfer as finished. Checking earlier could pass before the failure had arrived.
  ASSERT_TRUE(probe.session().waitForFinishedFor(cutUrl, 1));
  EXPECT_EQ(probe.count(), 2);
  EXPECT_TRUE(probe.channel("x").isNull());
}

TEST(GuideLoad, ALoadKeepsTheModuleAliveUntilItAnswers) {
  TestHttpServer server;
  server.serve("/slow",
               {.body = guide(), .fault = Response::Fault::kStallAfterHeaders, .cutAt = 10});
  auto session = std::make_shared<testkit::CountingSession>(UrlSession::shared());
  std::promise<std::vector<Value>> answered;
  {
    GuideEnvironment env;
    env.clock = Clock::fixed(at(kNow));
    env.session = session;
    env.diagnostics = [](std::string_view) {};
    // The only handle the test holds on the module, and it ends with this block. After that only
    // the load can keep the module alive.
    auto module = BackgroundManager::create(env);
    module->getEpg(server.url("/slow"), scripthost::ResponseCallback([&](std::vector<Value> a) {
                     answered.set_value(std::move(a));
                   }));
  }  // the caller lets go of the module while the load is in flight
  ASSERT_TRUE(server.waitForStalls(1));
  // The rest of the body is sent only now, after the caller's handle is gone, so the load must
  // finish and answer on the reference it holds itself.
  server.releaseStalls();
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::vector<Value>{Value::boolean(true)});
}

// Channel a with `programmes` programmes that have not ended: a body of many chunks.
std::string longGuide(int programmes) {
  // Every programme runs from 11:00 to 13:00, so at kNow none is dropped and the size of the body
  // depends only on the count.
  std::string text = R"(<?xml version="1.0"?><tv><channel id="a"><display-name>A</display-name>)"
                     R"(</channel>)";
  for (int i = 0; i < programmes; ++i) {
    text += R"(<programme start="20250101110000 +0000" stop="20250101130000 +0000" channel="a">)"
            R"(<title>Show )" +
            std::to_string(i) +
            R"(</title><desc>A description long enough to fill a chunk or two)"
            R"( of the transfer</desc></programme>)";
  }
  return text + "</tv>";
}

// What a native observer saw of one load: its progress reports, and when beforeEnd ran.
struct WatchedLoad {
  // Guards what the callbacks write while the load runs. The lines field is the exception:
  // watchLoad fills it without the lock, after the end was signalled.
  std::mutex mutex;
  std::vector<LoadProgress> reports;
  int beforeEndCalls = 0;
  size_t linesAtBeforeEnd = 0;
  bool answeredAtBeforeEnd = false;
  bool answered = false;
  std::vector<std::string> lines;  // all of them, once the load has ended
};

// Starts one load with all three observer hooks set and returns once it has ended, or after a
// minute with a failed check. The callbacks share ownership of the record and of the promise, so
// both stay valid if a callback comes after this function has returned.
std::shared_ptr<WatchedLoad> watchLoad(GuideProbe& probe, const std::string& url) {
  auto seen = std::make_shared<WatchedLoad>();
  auto ended = std::make_shared<std::promise<void>>();
  auto future = ended->get_future();
  GuideLoadObserver observer{[ended](const GuideLoadOutcome&) { ended->set_value(); }};
  observer.progress = [seen](const LoadProgress& progress) {
    std::lock_guard lock(seen->mutex);
    seen->reports.push_back(progress);
  };
  // The lines object is captured before the load starts, yet the tests expect it to count the
  // start line, so the copy has to share its contents with the probe's.
  observer.beforeEnd = [seen, lines = probe.lines()] {
    std::lock_guard lock(seen->mutex);
    ++seen->beforeEndCalls;
    seen->linesAtBeforeEnd = lines.lines().size();
    // Keeps whether the answer had already come at this point. The answered flag itself turns true
    // later, so afterwards it could not tell which came first.
    seen->answeredAtBeforeEnd = seen->answered;
  };
  probe.module().getEpg(url, scripthost::ResponseCallback([seen](std::vector<Value>) {
                          std::lock_guard lock(seen->mutex);
                          seen->answered = true;
                        }),
                        std::move(observer));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << url;
  seen->lines = probe.lines().lines();
  return seen;
}

TEST(GuideLoad, ReportsItsProgressAfterEachChunkWithTheLengthTheTransferKnows) {
  constexpr int kProgrammes = 4000;
  const std::string xml = longGuide(kProgrammes);
  // One compressed body serves two cases. With a Content-Encoding the chunks carry decoded bytes
  // and no total is known; as a gzip file they carry the compressed bytes, and the declared length
  // matches them.
  const std::string gzipped = testing::gzipCompress(xml);
  TestHttpServer server;
  server.serve("/plain.xml", {.body = xml});
  server.serve("/chunked.xml", {.body = xml, .chunked = true});
  server.serve("/encoded.xml", {.body = gzipped, .contentEncoding = "gzip"});
  server.serve("/guide.xml.gz", {.body = gzipped});
  TempFile file(xml);
  struct Case {
    std::string name;
    std::string url;
    uint64_t bytes;  // as transferred: what the chunks carry
    std::optional<uint64_t> total;
  };
  const Case cases[] = {
      {"a file: its size", file.url(), xml.size(), xml.size()},
      {"Content-Length", server.url("/plain.xml"), xml.size(), xml.size()},
      {"chunked: no length", server.url("/chunked.xml"), xml.size(), std::nullopt},
      // The declared length counts compressed bytes, the chunks decoded ones.
      {"Content-Encoding: no length", server.url("/encoded.xml"), xml.size(), std::nullopt},
      {"a gzip file: its compressed length", server.url("/guide.xml.gz"), gzipped.size(),
       gzipped.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuideProbe probe(at(kNow));
    std::shared_ptr<WatchedLoad> seen = watchLoad(probe, c.url);
    // Held for the rest of this pass, since the checks read the reports in place.
    std::lock_guard lock(seen->mutex);
    ASSERT_FALSE(seen->reports.empty());
    for (size_t i = 0; i < seen->reports.size(); ++i) {
      const LoadProgress& report = seen->reports[i];
      EXPECT_EQ(report.totalBytes, c.total);
      if (i == 0) continue;
      // Strictly greater, because a report follows a chunk that brought bytes. The programme count
      // may stand still between two reports, for instance when a chunk ends inside a programme, so
      // it only must not fall.
      EXPECT_GT(report.bytesReceived, seen->reports[i - 1].bytesReceived);
      EXPECT_GE(report.programmesRead, seen->reports[i - 1].programmesRead);
    }
    EXPECT_EQ(seen->reports.back().bytesReceived, c.bytes);
    // Programmes are counted as the reader gets through its pieces, which may be after the last
    // chunk has been reported.
    EXPECT_LE(seen->reports.back().programmesRead, static_cast<uint64_t>(kProgrammes));
    // Told before the outcome took effect: no answer yet; and once.
    EXPECT_EQ(seen->beforeEndCalls, 1);
    EXPECT_FALSE(seen->answeredAtBeforeEnd);
    EXPECT_TRUE(seen->answered);
  }
}

TEST(GuideLoad, ALoadThatFailsOrNeverStartsStillEndsItsObserverBeforeItsLine) {
  const std::string xml = longGuide(4000);
  TestHttpServer server;
  // Half of the body arrives before the cut, so there are chunks to report before the transfer
  // fails. The text "not a url" never gets as far as a transfer and reports nothing, yet its
  // observer is still told of the end.
  server.serve("/cut.xml",
               {.body = xml, .fault = Response::Fault::kCutMidBody, .cutAt = xml.size() / 2});
  struct Case {
    std::string name;
    std::string url;
    bool progressReported;
  };
  const Case cases[] = {
      {"transfer cut short", server.url("/cut.xml"), true},
      {"not a URL", "not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuideProbe probe(at(kNow));
    std::shared_ptr<WatchedLoad> seen = watchLoad(probe, c.url);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(!seen->reports.empty(), c.progressReported);
    EXPECT_EQ(seen->beforeEndCalls, 1);
    // Only "start response: ..." had been written; the load's own line came after.
    EXPECT_EQ(seen->linesAtBeforeEnd, 1u);
    // The start line and the load's own line. With one line counted in beforeEnd, this shows that
    // the second was written after that hook.
    EXPECT_EQ(seen->lines.size(), 2u);
  }
}

// The end of a load (its last pieces, its block, its puts) runs on the load's own queue: a load
// whose end is held up does not hold up the end of another load in the same session.
TEST(GuideLoad, OneLoadsEndNeverHoldsUpAnothers) {
  TempFile first(guide("a", "b"));
  TempFile second(guide("c", "d"));
  // Both loads share this one session, so if it ran their ends on a common queue, the first would
  // block the second.
  auto session = UrlSession::create({});
  std::mutex mutex;
  std::condition_variable changed;
  bool firstEnding = false;
  bool firstMayEnd = false;
  auto request = [&](const TempFile& file) {
    GuideLoadRequest r;
    r.urlText = file.url();
    r.session = session;
    r.clock = Clock::fixed(at(kNow));
    return r;
  };
  // The completion blocks the thread it runs on, which holds the end of the first load open.
  // wait_for gives up the mutex while it waits, so the test can still take it to read firstEnding
  // and set firstMayEnd.
  startGuideLoad(request(first), [&](GuideLoadOutcome) {
    std::unique_lock lock(mutex);
    firstEnding = true;
    changed.notify_all();
    // Held until the other load has ended, or the failsafe passes.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return firstMayEnd; });
  });
  {
    std::unique_lock lock(mutex);
    // The second load must start only when the first is already inside its completion; otherwise
    // it might simply end before there is anything to block it.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return firstEnding; }));
  }
  std::promise<GuideLoadOutcome> secondEnded;
  startGuideLoad(request(second),
                 [&](GuideLoadOutcome outcome) { secondEnded.set_value(std::move(outcome)); });
  auto ended = secondEnded.get_future();
  // The result is kept and asserted only after the first load has been let go, so that a failure
  // here does not leave its completion waiting.
  const bool secondEndedFirst =
      ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  {
    std::lock_guard lock(mutex);
    firstMayEnd = true;
  }
  changed.notify_all();
  ASSERT_TRUE(secondEndedFirst) << "the second load's end waited for the first's";
  EXPECT_TRUE(ended.get().stored());
  // The completions refer to locals of this test, so both loads have to be done with them before
  // the test returns.
  dispatch::SerialQueue::waitUntilAllIdle();
}

// One load's own outcome, figures and all, as the load hands it to its completion.
GuideLoadOutcome endOfLoad(const std::string& url, uint64_t budget = defaultMemoryBudget()) {
  // Goes to startGuideLoad directly, without a module, because the figures are part of the outcome
  // that the load hands to its completion. The call blocks until the load has ended, so successive
  // calls never overlap.
  GuideLoadRequest request;
  request.urlText = url;
  request.session = UrlSession::shared();
  request.clock = Clock::fixed(at(kNow));
  request.memoryBudget = budget;
  auto ended = std::make_shared<std::promise<GuideLoadOutcome>>();
  auto future = ended->get_future();
  startGuideLoad(std::move(request),
                 [ended](GuideLoadOutcome outcome) { ended->set_value(std::move(outcome)); });
  EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << url;
  return future.get();
}

// A load's figures come from its layers in parts (the transfer's, the body's, the document's,
// the records'): whatever the body's packaging, a load that ends the same way sees the same
// document and the same records, and the packaging only in the body's compression and the bytes
// that came; a load that stored nothing kept nothing.
TEST(GuideLoad, ItsFiguresAreTheSameWhateverThePackagingAndHoweverItEnds) {
  const std::string good = guide();
  // Well formed up to its sixth line, where </programme> comes while <title> is still open. By
  // then one channel, one running programme and one ended programme have been read, so the failure
  // comes after real records.
  const std::string faulty =
      "<?xml version=\"1.0\"?>\n<tv>\n<channel id=\"a\"><display-name>A</display-name></channel>\n"
      "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" "
      "channel=\"a\"><title>Now</title></programme>\n"
      "<programme start=\"20250101100000 +0000\" stop=\"20250101110000 +0000\" "
      "channel=\"a\"><title>Over</title></programme>\n"
      "<programme channel=\"a\"><title>Cut</programme>\n</tv>\n";
  std::string large =
      "<?xml version=\"1.0\"?>\n<tv>\n<channel id=\"a\"><display-name>A</display-name></channel>\n";
  // Each programme takes about 140 bytes, so the text comes to roughly 700 KB, more than ten times
  // the small budget of 64 KiB.
  for (int i = 0; i < 5000; ++i) {
    large +=
        "<programme start=\"20250101130000 +0000\" stop=\"20250101140000 +0000\" "
        "channel=\"a\"><title>Title " +
        std::to_string(i) + "</title><desc>About " + std::to_string(i) + "</desc></programme>\n";
  }
  large += "</tv>\n";
  constexpr uint64_t kSmallBudget = 64 * 1024;

  struct Packaging {
    const char* name;
    std::string (*pack)(std::string_view);
    compression::Format format;
  };
  const Packaging packagings[] = {
      {"plain", [](std::string_view text) { return std::string(text); },
       compression::Format::kPlain},
      {"gzip", [](std::string_view text) { return testing::gzipCompress(text); },
       compression::Format::kGzip},
      {"xz", [](std::string_view text) { return testing::xzCompress(text); },
       compression::Format::kXz},
  };
  // The document's and the records' figures of each end, as the plain body gave them.
  std::optional<GuideLoadFigures> plainStored;
  // Both are filled in the first pass and compared in the later ones, so the plain packaging has
  // to stay first in the table.
  std::optional<GuideLoadFigures> plainFaulty;
  for (const Packaging& p : packagings) {
    SCOPED_TRACE(p.name);
    TestHttpServer server;
    const std::string packedGood = p.pack(good);
    const std::string packedFaulty = p.pack(faulty);
    const std::string packedLarge = p.pack(large);
    // Half of the packed size, not of the XML, since the cut and the bytes received are both
    // counted as transferred.
    const uint64_t cutAt = packedLarge.size() / 2;
    server.serve("/good", {.body = packedGood});
    server.serve("/faulty", {.body = packedFaulty});
    server.serve("/large", {.body = packedLarge});
    server.serve("/cut",
                 {.body = packedLarge, .fault = Response::Fault::kCutMidBody, .cutAt = cutAt});

    struct End {
      const char* name;
      GuideLoadOutcome outcome;
      std::optional<LoadFailureKind> kind;
      // 0 means that the number is not known beforehand: a load stopped by its budget may end at
      // any point of the body, so only bounds are checked for it.
      uint64_t bytesReceived;
    };
    End ends[] = {
        {"stored", endOfLoad(server.url("/good")), std::nullopt, packedGood.size()},
        {"read failed", endOfLoad(server.url("/faulty")), LoadFailureKind::kRead,
         packedFaulty.size()},
        {"over budget", endOfLoad(server.url("/large"), kSmallBudget), LoadFailureKind::kBudget, 0},
        {"cut short", endOfLoad(server.url("/cut")), LoadFailureKind::kTransfer, cutAt},
    };
    for (const End& e : ends) {
      SCOPED_TRACE(e.name);
      const GuideLoadFigures& f = e.outcome.figures;
      EXPECT_EQ(e.outcome.failureKind(), e.kind) << e.outcome.diagnosticLine().value_or("");
      // Checked for the failed ends too: the packaging has been recognised even when the load
      // stops early.
      EXPECT_EQ(f.compression, p.format);
      ASSERT_TRUE(f.bodyOrigin);
      EXPECT_EQ(f.bodyOrigin->source, UrlSession::BodySource::kNetwork);
      EXPECT_GT(f.memoryPeak, 0u);
      if (e.bytesReceived > 0) {
        EXPECT_EQ(f.bytesReceived, e.bytesReceived);
      } else {
        EXPECT_LE(f.bytesReceived, packedLarge.size());  // the budget may stop it before its end
        // The recorded peak has to reach the limit, which shows that the budget is what ended this
        // load.
        EXPECT_GE(f.memoryPeak, kSmallBudget);
      }
      if (e.kind) {
        // "read failed" had already read a programme that is still on when its XML broke, but a
        // load that stores nothing reports none as kept.
        EXPECT_EQ(f.programmesKept, 0u);
      }
      EXPECT_EQ(f.droppedChannelNotDeclared, 0u);
    }

    const GuideLoadFigures& stored = ends[0].outcome.figures;
    EXPECT_EQ(stored.bytesOfXml, good.size());
    // Of the four programmes, "B over" ended at 11:00 and is dropped; the other three are kept,
    // two for a and one for b.
    EXPECT_EQ(stored.programmesRead, 4u);
    EXPECT_EQ(stored.programmesKept, 3u);
    EXPECT_EQ(stored.droppedEnded, 1u);
    EXPECT_EQ(stored.channelsDeclared, 2u);
    EXPECT_EQ(stored.declaredIds, (std::vector<std::string>{"a", "b"}));
    const GuideLoadFigures& failed = ends[1].outcome.figures;
    ASSERT_TRUE(failed.failurePlace);
    // Counted from 1 in the unpacked text: declaration, tv, channel, two whole programmes, then
    // the broken one. A place counted in compressed bytes would not give the same line for each
    // packaging.
    EXPECT_EQ(failed.failurePlace->line, 6);
    EXPECT_EQ(failed.channelsDeclared, 1u);
    if (!plainStored) {
      plainStored = stored;
      plainFaulty = failed;
      continue;
    }
    for (const auto& [figures, plain] :
         {std::pair(&stored, &*plainStored), std::pair(&failed, &*plainFaulty)}) {
      // Only figures of the document and its records are compared. Bytes received and memory peak
      // are left out, since they may differ with the packaging.
      EXPECT_EQ(figures->encoding, plain->encoding);
      EXPECT_EQ(figures->programmesRead, plain->programmesRead);
      EXPECT_EQ(figures->droppedEnded, plain->droppedEnded);
      EXPECT_EQ(figures->endedFrom, plain->endedFrom);
      EXPECT_EQ(figures->endedUntil, plain->endedUntil);
      EXPECT_EQ(figures->failurePlace.has_value(), plain->failurePlace.has_value());
      if (figures->failurePlace && plain->failurePlace) {
        // The line was already checked against 6 above, so comparing the column completes the
        // place.
        EXPECT_EQ(figures->failurePlace->column, plain->failurePlace->column);
      }
    }
  }
}

}  // namespace
}  // namespace quillmoor::guide
