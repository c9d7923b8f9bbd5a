// Memory held by a load: a guide of several hundred megabytes, plain or compressed, is read as it
// streams, and the process's peak resident memory grows by a small fraction of the body.
// Measured with the kernel's peak resident set (VmHWM), so it cannot run under a sanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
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
using testkit::GuideProbe;

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
int64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  ADD_FAILURE() << field << " not in /proc/self/status";
  return 0;
}

// Starts a new peak: the kernel resets VmHWM to the current resident set.
bool resetPeak() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
  clearRefs.flush();
  return clearRefs.good();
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
    GuideProbe probe(at("20250101120000 +0000"));
    const bool reset = resetPeak();
    const int64_t before = statusKiB(reset ? "VmRSS" : "VmHWM");
    // 400 MB through expat (and gzip on both sides): on a starved machine well over a minute.
    testkit::LoadOutcome outcome = probe.load(server.url(path), std::chrono::seconds(300));
    const int64_t growthKiB = statusKiB("VmHWM") - before;

    EXPECT_TRUE(outcome.stored());
    EXPECT_EQ(outcome.count, 2);
    EXPECT_EQ(probe.channel("a").find("programmes")->asList().size(), 2u);
    EXPECT_EQ(probe.current("b").find("title")->asString(), "B now");
    // The body is 400 MB; what a load holds is its buffers and the programmes it keeps.
    EXPECT_LT(growthKiB, 64 * 1024) << "peak resident memory grew by " << growthKiB << " KiB";
    std::cout << path << ": peak resident memory grew by " << growthKiB / 1024 << " MiB\n";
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
  testkit::LineRecorder lines;
  GuideEnvironment environment;
  environment.clock = Clock::fixed(at("20250101120000 +0000"));
  environment.diagnostics = lines.sink();
  environment.memoryBudget = 256u << 20;
  auto module = BackgroundManager::create(environment);

  const bool reset = resetPeak();
  const int64_t before = statusKiB("VmRSS");
  std::promise<std::vector<Value>> answer;
  std::promise<void> ended;
  module->getEpg(
      server.url("/endless.xml"),
      scripthost::ResponseCallback([&](std::vector<Value> a) { answer.set_value(std::move(a)); }),
      GuideLoadObserver{[&](const GuideLoadOutcome&) { ended.set_value(); }});
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::minutes(5)), std::future_status::ready);
  const int64_t peakGrowthKiB = statusKiB("VmHWM") - before;
  const int64_t afterGrowthKiB = statusKiB("VmRSS") - before;

  auto answered = answer.get_future();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answered.get(), (std::vector<Value>{Value(), Value::string("error")}));
  EXPECT_THAT(lines.lines(),
              ::testing::ElementsAre(::testing::StartsWith("start response: "),
                                     "the guide needs more memory than the budget of 256 MiB for "
                                     "its records"));
  int64_t count = -1;
  module->getCount(
      scripthost::ResponseCallback([&](std::vector<Value> a) { count = a.at(0).asInteger(); }));
  EXPECT_EQ(count, 0);
  // The records really filled the budget, and were given back to the system.
  if (reset) {
    EXPECT_GT(peakGrowthKiB, 200 * 1024) << "peak grew by " << peakGrowthKiB << " KiB";
  }
  EXPECT_LT(afterGrowthKiB, 64 * 1024)
      << "resident memory is still " << afterGrowthKiB << " KiB above where it was";
  std::cout << "endless guide under a 256 MiB budget: peak grew by " << peakGrowthKiB / 1024
            << " MiB, " << afterGrowthKiB / 1024 << " MiB remain\n";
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
  struct Case {
    const char* name;
    GeneratedBody body;
  };
  const Case cases[] = {
      {"a description of 512 MiB",
       testing::repeatedBody(head + "<programme stop=\"20990101010000 +0000\" channel=\"a\"><desc>",
                             std::string(1 << 20, 'x'), 512, "</desc></programme>\n</tv>\n")},
      {"a gigabyte of programmes",
       testing::repeatedBody(head, programme, (uint64_t{1} << 30) / programme.size(), "</tv>\n")},
  };
  constexpr uint64_t kBudget = 64u << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.serve("/bomb.xml.gz", {.generated = testing::gzipCompress(c.body)});
    testkit::LineRecorder lines;
    GuideEnvironment environment;
    environment.clock = Clock::fixed(at("20250101120000 +0000"));
    environment.diagnostics = lines.sink();
    environment.memoryBudget = kBudget;
    auto module = BackgroundManager::create(environment);

    const bool reset = resetPeak();
    const int64_t before = statusKiB(reset ? "VmRSS" : "VmHWM");
    std::promise<std::vector<Value>> answer;
    std::promise<GuideLoadOutcome> ended;
    module->getEpg(
        server.url("/bomb.xml.gz"),
        scripthost::ResponseCallback([&](std::vector<Value> a) { answer.set_value(std::move(a)); }),
        GuideLoadObserver{[&](const GuideLoadOutcome& o) { ended.set_value(o); }});
    auto endedFuture = ended.get_future();
    ASSERT_EQ(endedFuture.wait_for(std::chrono::minutes(5)), std::future_status::ready);
    const GuideLoadOutcome outcome = endedFuture.get();
    const int64_t peakGrowthKiB = statusKiB("VmHWM") - before;

    EXPECT_EQ(answer.get_future().get(), (std::vector<Value>{Value(), Value::string("error")}));
    EXPECT_THAT(lines.lines(),
                ::testing::ElementsAre(::testing::StartsWith("start response: "),
                                       "the guide needs more memory than the budget of 64 MiB for "
                                       "its records"));
    EXPECT_LT(outcome.figures.bytesOfXml, 2 * kBudget);
    EXPECT_LT(peakGrowthKiB, 2 * static_cast<int64_t>(kBudget / 1024))
        << "peak grew by " << peakGrowthKiB << " KiB";
    std::cout << c.name << " under a 64 MiB budget: " << outcome.figures.bytesOfXml / (1 << 20)
              << " MiB of XML read, peak grew by " << peakGrowthKiB / 1024 << " MiB\n";
  }
}

}  // namespace
}  // namespace quillmoor::guide
