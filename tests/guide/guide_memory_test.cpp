// Memory held by a load: a guide of several hundred megabytes, plain or compressed, is read as it
// streams, and a load past its budget stops there and gives its memory back. Measured by what the
// code holds, not by the process's resident memory (which moves with the allocator's arenas and
// the cores): the load's own memory account (GuideLoadFigures::memoryPeak), the heap's blocks in
// use (mallinfo2), and a fixed number of parsers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <future>
#include <limits>
#include <string>

#include "guide_test_kit.h"
#include "tests/support/compression.h"
#include "tests/support/generated_body.h"
#include "tests/support/test_http_server.h"

namespace quillmoor::guide {
namespace {

using quillmoor::testing::GeneratedBody;
using quillmoor::testing::TestHttpServer;
using testkit::at;

constexpr int kParsers = 3;

// The bytes of the heap's blocks in use, the mapped ones included.
int64_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

struct Loaded {
  std::shared_ptr<BackgroundManager> module;
  std::vector<Value> answer;
  std::vector<std::string> lines;
  GuideLoadOutcome outcome;
  int64_t count = -1;
  int64_t heapGrowth = 0;  // in use once the load ended, against before it began
};

// A promise method's answer, given on the caller's thread.
template <typename Call>
Value ask(BackgroundManager& module, Call call) {
  Value result = Value::string("unanswered");
  auto promise = scripthost::Promise::make(
      [&result](Value v) { result = std::move(v); },
      [&result](std::string, std::string) { result = Value::string("rejected"); });
  call(module, promise.resolve, promise.reject);
  return result;
}

// One load by a module of its own under `budget`, with kParsers parsers.
Loaded loadUnder(const std::string& url, std::optional<uint64_t> budget) {
  testkit::LineRecorder lines;
  GuideEnvironment environment;
  environment.clock = Clock::fixed(at("20250101120000 +0000"));
  environment.diagnostics = lines.sink();
  environment.memoryBudget = budget;
  environment.parsers = kParsers;
  auto module = BackgroundManager::create(environment);

  const int64_t before = heapInUse();
  std::promise<std::vector<Value>> answer;
  std::promise<GuideLoadOutcome> ended;
  module->getEpg(url, scripthost::ResponseCallback([&](std::vector<Value> a) {
                   answer.set_value(std::move(a));
                 }),
                 GuideLoadObserver{[&](const GuideLoadOutcome& o) { ended.set_value(o); }});
  Loaded loaded;
  loaded.module = module;
  auto endedFuture = ended.get_future();
  // 400 MB through expat (and gzip on both sides): on a starved machine well over a minute.
  if (endedFuture.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the load of " << url << " never ended";
    return loaded;
  }
  loaded.outcome = endedFuture.get();
  loaded.heapGrowth = heapInUse() - before;
  loaded.answer = answer.get_future().get();
  loaded.lines = lines.lines();
  module->getCount(scripthost::ResponseCallback(
      [&](std::vector<Value> a) { loaded.count = a.at(0).asInteger(); }));
  return loaded;
}

// About 400 MB: three channels, a million and a half programmes of "a" that ended a year ago, then
// two of "a" and one of "b" still to come.
GeneratedBody hugeGuide() {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
      "<channel id=\"a\"><display-name>A</display-name></channel>\n"
      "<channel id=\"b\"><display-name>B</display-name></channel>\n"
      "<channel id=\"c\"><display-name>C</display-name></channel>\n";
  const std::string ended =
      "<programme start=\"20240101100000 +0000\" stop=\"20240101110000 +0000\" channel=\"a\">"
      "<title>Long gone</title><desc>" +
      std::string(150, 'x') + "</desc></programme>\n";
  const std::string tail =
      "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"a\">"
      "<title>A now</title></programme>\n"
      "<programme start=\"20250101130000 +0000\" stop=\"20250101140000 +0000\" channel=\"a\">"
      "<title>A next</title></programme>\n"
      "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"b\">"
      "<title>B now</title></programme>\n</tv>\n";
  return testing::repeatedBody(head, ended, 1'550'000, tail);
}

TEST(GuideMemory, AGuideOfSeveralHundredMegabytesIsReadInBoundedMemory) {
  const GeneratedBody plain = hugeGuide();
  ASSERT_GT(*plain.size, 400'000'000u);
  TestHttpServer server;
  server.serve("/guide.xml", {.generated = plain});
  server.serve("/guide.xml.gz", {.generated = testing::gzipCompress(plain)});

  for (const char* path : {"/guide.xml", "/guide.xml.gz"}) {
    SCOPED_TRACE(path);
    const Loaded loaded = loadUnder(server.url(path), std::nullopt);
    EXPECT_EQ(loaded.answer, std::vector<Value>{Value::boolean(true)});
    EXPECT_EQ(loaded.count, 2);
    const Value channel = ask(*loaded.module, [](BackgroundManager& m, auto res, auto rej) {
      m.getEpgWithId("a", res, rej);
    });
    ASSERT_NE(channel.find("programmes"), nullptr);
    EXPECT_EQ(channel.find("programmes")->asList().size(), 2u);
    const Value current = ask(*loaded.module, [](BackgroundManager& m, auto res, auto rej) {
      m.getCurrentEPGById("b", res, rej);
    });
    ASSERT_NE(current.find("title"), nullptr);
    EXPECT_EQ(current.find("title")->asString(), "B now");
    // The body is 400 MB; what a load holds is the bytes in flight and the programmes it keeps.
    const uint64_t peak = loaded.outcome.figures.memoryPeak;
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 64u << 20) << "the load held " << peak << " bytes at its most";
    std::cout << path << ": the load held " << peak / 1024 << " KiB at its most\n";
  }
}

// An endless guide: one channel, then programmes still to come, each with a 1 KB description.
GeneratedBody endlessGuide() {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
      "<channel id=\"a\"><display-name>A</display-name></channel>\n";
  const std::string unit =
      "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"a\">"
      "<title>Again</title><desc>" +
      std::string(1000, 'd') + "</desc></programme>\n";
  GeneratedBody body = testing::repeatedBody(head, unit, std::numeric_limits<uint64_t>::max(), "");
  body.size.reset();  // no length: the body never ends
  return body;
}

TEST(GuideMemory, AGuideBeyondTheMemoryBudgetIsAReadFailureThatGivesItsMemoryBack) {
  TestHttpServer server;
  server.serve("/endless.xml", {.generated = endlessGuide()});
  constexpr uint64_t kBudget = 256u << 20;
  const Loaded loaded = loadUnder(server.url("/endless.xml"), kBudget);

  EXPECT_EQ(loaded.answer, (std::vector<Value>{Value(), Value::string("error")}));
  EXPECT_THAT(loaded.lines,
              ::testing::ElementsAre(::testing::StartsWith("start response: "),
                                     "the guide needs more memory than the budget of 256 MiB for "
                                     "its records"));
  EXPECT_EQ(loaded.count, 0);
  // The records really filled the budget, and were given back.
  EXPECT_GE(loaded.outcome.figures.memoryPeak, kBudget);
  EXPECT_LT(loaded.heapGrowth, 16 << 20)
      << "the heap holds " << loaded.heapGrowth << " bytes more than before the load";
  std::cout << "endless guide under a 256 MiB budget: the load held "
            << loaded.outcome.figures.memoryPeak / (1 << 20) << " MiB at its most, "
            << loaded.heapGrowth / 1024 << " KiB remain in the heap\n";
}

// Small compressed bodies that inflate to far more than the budget: one description of half a
// gigabyte, and a gigabyte of dense programmes (a 1 MiB queue of such gzip holds hundreds of MB).
// Each ends as the budget's read failure while the load holds about its budget, and stops
// decompressing at once: the XML it read is about the budget, not what the queue would inflate to.
TEST(GuideMemory, ASmallBodyThatInflatesPastTheBudgetStopsAtTheBudget) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
      "<channel id=\"a\"><display-name>A</display-name></channel>\n";
  const std::string programme =
      "<programme start=\"20990101000000 +0000\" stop=\"20990101010000 +0000\" channel=\"a\">"
      "<title>Title</title><desc>A description of some length</desc></programme>\n";
  constexpr uint64_t kBudget = 64u << 20;
  struct Case {
    const char* name;
    GeneratedBody body;
    uint64_t mostXml;  // of the XML read before the budget is spent
  };
  const Case cases[] = {
      {"a description of 512 MiB",
       testing::repeatedBody(head + "<programme stop=\"20990101010000 +0000\" channel=\"a\"><desc>",
                             std::string(1 << 20, 'x'), 512, "</desc></programme>\n</tv>\n"),
       2 * kBudget},
      // Equal programmes share one title and one description, held once: each of them holds its
      // record alone, 32 bytes for 165 bytes of XML, so the budget holds five times its size of
      // such XML.
      {"a gigabyte of programmes",
       testing::repeatedBody(head, programme, (uint64_t{1} << 30) / programme.size(), "</tv>\n"),
       6 * kBudget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.serve("/bomb.xml.gz", {.generated = testing::gzipCompress(c.body)});
    const Loaded loaded = loadUnder(server.url("/bomb.xml.gz"), kBudget);

    EXPECT_EQ(loaded.answer, (std::vector<Value>{Value(), Value::string("error")}));
    EXPECT_THAT(loaded.lines,
                ::testing::ElementsAre(::testing::StartsWith("start response: "),
                                       "the guide needs more memory than the budget of 64 MiB for "
                                       "its records"));
    const GuideLoadFigures& figures = loaded.outcome.figures;
    EXPECT_LT(figures.bytesOfXml, c.mostXml);
    EXPECT_LT(figures.memoryPeak, 2 * kBudget) << "the load held " << figures.memoryPeak;
    EXPECT_LT(loaded.heapGrowth, 16 << 20) << "the heap holds " << loaded.heapGrowth << " more";
    std::cout << c.name << " under a 64 MiB budget: " << figures.bytesOfXml / (1 << 20)
              << " MiB of XML read, the load held " << figures.memoryPeak / (1 << 20)
              << " MiB at its most\n";
  }
}

}  // namespace
}  // namespace quillmoor::guide
