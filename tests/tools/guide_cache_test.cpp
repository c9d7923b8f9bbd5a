// quillmoor-guide keeps http guides between runs in the user's cache folder (this test process's
// own, see tests/support/private_cache_folder.cpp): what a person sees of it in the check report,
// what the server is asked, and what runs that overlap or die leave behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/http_cache.h"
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
using testing::guideText;

fs::path cacheFolder() {
  return fs::path(std::getenv("XDG_CACHE_HOME")) / "quillmoor";
}

std::vector<fs::path> cacheFiles(std::string_view suffix) {
  std::vector<fs::path> found;
  if (!fs::exists(cacheFolder())) return found;
  for (const auto& item : fs::directory_iterator(cacheFolder())) {
    if (item.path().string().ends_with(suffix)) found.push_back(item.path());
  }
  return found;
}

// 1234567 as "1,234,567", as the report writes counts.
std::string withThousands(size_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

// The text after "label" and its padding on the report's line, or "" when there is none.
std::string reportLine(const std::string& report, const std::string& label) {
  std::string padded = label;
  padded.resize(12, ' ');
  const size_t at = report.find("\n" + padded);
  if (at == std::string::npos) return "";
  const size_t from = at + 1 + padded.size();
  return report.substr(from, report.find('\n', from) - from);
}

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

// A run killed at any moment of its transfer, while it writes the guide into the cache or as it
// renames it into place, never leaves an entry that is served: every record left names a whole
// body that checks, and the next run answers the whole guide.
TEST(GuideToolCache, ARunKilledWhileItWritesNeverLeavesAnEntryThatIsServed) {
  const std::string guide = guideText(2000);
  TestHttpServer server;
  // About 1 MB in about 0.2 s; a new version each run, so that each run writes an entry.
  auto serveVersion = [&](int version) {
    server.serve("/guide.xml", {.body = guide,
                                .fault = Response::Fault::kSlowBody,
                                .bytesPerTick = 32 * 1024,
                                .tick = std::chrono::milliseconds(5),
                                .etag = "\"k" + std::to_string(version) + "\""});
  };
  const std::string url = server.url("/guide.xml");
  HttpCacheOptions options;
  options.folder = cacheFolder().string();
  HttpCache cache(options, nullptr);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  constexpr int kRuns = 8;
  int killedWhileWriting = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Each run's moment lies in its own eighth of the transfer and a little past it.
    const auto at = std::chrono::milliseconds(run * 35 + random() % 35);
    serveVersion(run);
    const size_t temporaries = cacheFiles(".tmp").size();
    {
      RunningProgram killed({kGuideTool, url, "count"});
      ASSERT_TRUE(server.waitForRequests("/guide.xml", 2 * run + 1));
      std::this_thread::sleep_for(at);
      killed.stop(SIGKILL);
    }
    if (cacheFiles(".tmp").size() > temporaries) ++killedWhileWriting;
    std::optional<HttpCache::Entry> entry = cache.open(url);
    if (entry) {
      EXPECT_TRUE(entry->verified()) << "run " << run << ", killed after " << at.count() << " ms";
      EXPECT_EQ(entry->size(), guide.size());
    }
    ProgramRun next = runProgram({kGuideTool, url, "count"});
    EXPECT_EQ(next.out, "2000\n") << "run " << run << ": " << next.err;
  }
  ::testing::Test::RecordProperty("killedWhileWriting", killedWhileWriting);
}

}  // namespace
}  // namespace quillmoor::tools
