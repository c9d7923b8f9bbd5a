// quillmoor-guide keeps http guides between runs in the user's cache folder (this test process's
// own, see tests/support/private_cache_folder.cpp): what a person sees of it in the check report,
// what the server is asked, and what runs that overlap or die leave behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/test_http_server.h"
#include "tests/tools/guide_fixtures.h"

namespace quillmoor::tools {
namespace {

namespace fs = std::filesystem;
using app::testing::kGuideTool;
using app::testing::ProgramRun;
using app::testing::RunningProgram;
using app::testing::runProgram;
using quillmoor::testing::Response;
using quillmoor::testing::TestHttpServer;
using testing::cacheFiles;
using testing::cacheFolder;
using testing::guideText;
using testing::reportLine;
using testing::withThousands;

TEST(GuideToolCache, RunsKeepTheGuideAndCheckSaysWhereEachBodyCameFrom) {
  const std::string guide = guideText(30);
  TestHttpServer server;
  server.serve("/guide.xml", {.body = guide, .etag = "\"g1\""});
  server.serve("/fresh.xml", {.body = guide, .headers = {{"Cache-Control", "max-age=600"}}});
  const std::string network = "from the network, " + withThousands(guide.size()) + " bytes moved";
  const std::string unchanged =
      "from the cache: the server said it is unchanged (HTTP 304), no body byte moved";
  struct Run {
    std::vector<std::string> options;
    const char* path;
    std::string body;  // the report's "body" line
    bool conditional;  // the server was asked whether the body changed
  };
  const Run runs[] = {
      // --no-cache neither reads nor writes: the cache folder is not even made.
      {{"--no-cache"}, "/guide.xml", network, false},
      {{}, "/guide.xml", network, false},
      {{}, "/guide.xml", unchanged, true},
      {{"--no-cache"}, "/guide.xml", network, false},
      {{}, "/fresh.xml", network, false},
      {{}, "/fresh.xml", "from the cache while fresh: no request made, no byte moved", false},
  };
  std::string firstReport;
  size_t request = 0;
  for (const Run& run : runs) {
    std::vector<std::string> command{kGuideTool};
    command.insert(command.end(), run.options.begin(), run.options.end());
    command.insert(command.end(), {server.url(run.path), "check"});
    SCOPED_TRACE(command[1] + " " + run.path + " after " + std::to_string(request) + " requests");
    ProgramRun result = runProgram(command);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(reportLine(result.out, "body"), run.body) << result.out;
    // The guide read is the same whichever way it came.
    if (firstReport.empty()) firstReport = result.out;
    for (const char* label : {"document", "channels", "programmes"}) {
      EXPECT_EQ(reportLine(result.out, label), reportLine(firstReport, label));
    }
    EXPECT_EQ(reportLine(result.out, "channels").rfind("30 declared", 0), 0u) << result.out;
    if (&run == &runs[0]) {
      EXPECT_FALSE(fs::exists(cacheFolder()));
    }
    const std::vector<quillmoor::testing::Request> requests = server.requests();
    if (run.body.find("no request made") != std::string::npos) {
      EXPECT_EQ(requests.size(), request);
      continue;
    }
    ASSERT_EQ(requests.size(), request + 1);
    EXPECT_EQ(requests[request].header("If-None-Match").has_value(), run.conditional);
    ++request;
  }
  ProgramRun json = runProgram({kGuideTool, "--json", server.url("/guide.xml"), "check"});
  EXPECT_NE(json.out.find(R"("body":{"source":"cache, unchanged","bytesMoved":0})"),
            std::string::npos)
      << json.out;
}

// Two runs load the same guide at once, each writing its own entry while the other does: both
// answer the whole guide, and what is left is one whole entry the next run is served.
TEST(GuideToolCache, TwoRunsLoadingOneGuideAtOnceBothAnswerRight) {
  const std::string guide = guideText(400);
  TestHttpServer server;
  // Slow enough that the two transfers overlap.
  server.serve("/guide.xml", {.body = guide,
                              .fault = Response::Fault::kSlowBody,
                              .bytesPerTick = 8192,
                              .tick = std::chrono::milliseconds(5),
                              .etag = "\"both\""});
  const std::string url = server.url("/guide.xml");
  RunningProgram first({kGuideTool, url, "count"});
  RunningProgram second({kGuideTool, url, "count"});
  ASSERT_TRUE(server.waitForRequests("/guide.xml", 2));
  for (RunningProgram* run : {&first, &second}) {
    ASSERT_TRUE(run->waitForEnd(std::chrono::seconds(60)));
    EXPECT_EQ(run->out(), "400\n");
  }
  ProgramRun third = runProgram({kGuideTool, url, "check"});
  EXPECT_EQ(reportLine(third.out, "body"),
            "from the cache: the server said it is unchanged (HTTP 304), no body byte moved");
  EXPECT_EQ(reportLine(third.out, "channels").rfind("400 declared", 0), 0u) << third.out;
  EXPECT_EQ(cacheFiles(".meta").size(), 1u);
  EXPECT_EQ(cacheFiles(".tmp").size(), 0u);
}

// A run killed while it writes the guide into the cache (its transfer held half-way, its
// temporary body in the folder) leaves nothing that is served; the next run answers the whole
// guide, sweeps what the killed run left as it starts, and keeps the guide it read. Every other
// moment a writer may die at is a row of the cache's own fault table (tests/net).
TEST(GuideToolCache, ARunKilledWhileItWritesLeavesNothingThatIsServed) {
  const std::string guide = guideText(2000);
  TestHttpServer server;
  server.serve("/guide.xml", {.body = guide,
                              .fault = Response::Fault::kStallAfterHeaders,
                              .cutAt = guide.size() / 2,
                              .etag = "\"k\""});
  const std::string url = server.url("/guide.xml");
  {
    RunningProgram killed({kGuideTool, url, "count"});
    // A failsafe deadline only: the run writes its temporary body as soon as the body starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cacheFiles(".tmp").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Its body, and now and then a record being written beside it (the body's checkpoint).
    ASSERT_FALSE(cacheFiles(".tmp").empty()) << "the run never started writing";
    killed.stop(SIGKILL);
  }
  EXPECT_TRUE(cacheFiles(".meta").empty());
  server.serve("/guide.xml", {.body = guide, .etag = "\"k\""});
  ProgramRun next = runProgram({kGuideTool, url, "count"});
  EXPECT_EQ(next.out, "2000\n") << next.err;
  EXPECT_TRUE(cacheFiles(".tmp").empty());
  ProgramRun check = runProgram({kGuideTool, url, "check"});
  EXPECT_EQ(reportLine(check.out, "body"),
            "from the cache: the server said it is unchanged (HTTP 304), no body byte moved");
}

}  // namespace
}  // namespace quillmoor::tools
