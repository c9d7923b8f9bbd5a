// quillmoor-guide when a guide's transfer was cut short: the cut run fails as it always did, and
// the next run asks only for the rest, reads the same guide a file of it reads, and check says
// how many bytes moved and how many the cache kept.
#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/temp_file.h"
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
using quillmoor::testing::TempFile;
using quillmoor::testing::TestHttpServer;
using testing::cacheFiles;
using testing::cacheFolder;
using testing::guideText;
using testing::reportLine;
using testing::withThousands;

// What a check of the guide reports, whatever the body's source: the same as the file's.
void expectSameGuide(const std::string& report, const std::string& fileReport) {
  for (const char* label : {"document", "outcome", "channels", "programmes"}) {
    EXPECT_EQ(reportLine(report, label), reportLine(fileReport, label)) << label;
  }
}

// The guide's transfer cut after 60 % of it: that run fails as it always did.
void cutAtSixtyPercent(TestHttpServer& server, const std::string& guide) {
  server.serve("/guide.xml", {.body = guide,
                              .fault = Response::Fault::kCutMidBody,
                              .cutAt = guide.size() * 6 / 10,
                              .etag = "\"g1\""});
  const ProgramRun cut = runProgram({kGuideTool, server.url("/guide.xml"), "count"});
  EXPECT_NE(cut.status, 0);
  EXPECT_TRUE(cut.out.empty()) << cut.out;
}

TEST(GuideToolResume, ACutGuideIsResumedReadAsTheWholeFileAndCheckSaysWhatMoved) {
  const std::string guide = guideText(2000);
  const size_t kept = guide.size() * 6 / 10;
  const TempFile file(guide);
  const ProgramRun fileCheck = runProgram({kGuideTool, file.path(), "check"});
  ASSERT_EQ(fileCheck.status, 0) << fileCheck.err;
  TestHttpServer server;
  const std::string url = server.url("/guide.xml");

  cutAtSixtyPercent(server, guide);
  server.serve("/guide.xml", {.body = guide, .etag = "\"g1\""});
  const ProgramRun resumed = runProgram({kGuideTool, url, "check"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_LE(guide.size() - kept, guide.size() * 45 / 100);
  EXPECT_EQ(reportLine(resumed.out, "body"),
            "resumed: " + withThousands(guide.size() - kept) +
                " bytes moved from the network after " + withThousands(kept) +
                " bytes kept in the cache from a transfer cut short");
  expectSameGuide(resumed.out, fileCheck.out);
  // The whole guide is kept now: the next run is a 304, and reads it as the file.
  const ProgramRun again = runProgram({kGuideTool, url, "check"});
  EXPECT_EQ(reportLine(again.out, "body"),
            "from the cache: the server said it is unchanged (HTTP 304), no body byte moved");
  expectSameGuide(again.out, fileCheck.out);

  fs::remove_all(cacheFolder());
  cutAtSixtyPercent(server, guide);
  server.serve("/guide.xml", {.body = guide, .etag = "\"g1\""});
  const ProgramRun json = runProgram({kGuideTool, "--json", url, "check"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::string fields = R"("body":{"source":"network, resumed","bytesMoved":)" +
                             std::to_string(guide.size() - kept) + R"(,"bytesKept":)" +
                             std::to_string(kept) + "}";
  EXPECT_NE(json.out.find(fields), std::string::npos) << json.out;
}

TEST(GuideToolResume, AGuideChangedSinceTheCutIsFetchedWhole) {
  const std::string changed = guideText(1500, 2091);
  TestHttpServer server;
  cutAtSixtyPercent(server, guideText(2000));
  server.serve("/guide.xml", {.body = changed, .etag = "\"g2\""});
  const ProgramRun fresh = runProgram({kGuideTool, server.url("/guide.xml"), "check"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(reportLine(fresh.out, "body"),
            "from the network, " + withThousands(changed.size()) + " bytes moved");
  const TempFile changedFile(changed);
  expectSameGuide(fresh.out, runProgram({kGuideTool, changedFile.path(), "check"}).out);
}

// A run killed by `signal` while its transfer is held after 60 % of the guide, once it has
// recorded how far its body has come.
void killMidBody(TestHttpServer& server, const std::string& guide, int signal = SIGKILL) {
  server.serve("/guide.xml", {.body = guide,
                              .fault = Response::Fault::kStallAfterHeaders,
                              .cutAt = guide.size() * 6 / 10,
                              .etag = "\"g1\""});
  RunningProgram killed({kGuideTool, server.url("/guide.xml"), "count"});
  // A failsafe deadline only.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ASSERT_TRUE(server.waitForStalls(1, std::chrono::seconds(30)));
  while (cacheFiles(".check").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(cacheFiles(".check").size(), 1u) << "the run never recorded how far it came";
  killed.stop(signal);
}

TEST(GuideToolResume, ARunKilledMidBodyIsResumedFromWhatItRecordedAndReadAsTheFile) {
  const std::string guide = guideText(4000);
  const TempFile file(guide);
  const ProgramRun fileCheck = runProgram({kGuideTool, file.path(), "check"});
  ASSERT_EQ(fileCheck.status, 0) << fileCheck.err;
  // Ctrl-C and SIGTERM end a run as SIGKILL does: no clean-up of its own removes the body.
  for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    fs::remove_all(cacheFolder());
    TestHttpServer server;
    ASSERT_NO_FATAL_FAILURE(killMidBody(server, guide, signal));
    EXPECT_TRUE(cacheFiles(".part").empty());

    server.serve("/guide.xml", {.body = guide, .etag = "\"g1\""});
    const ProgramRun resumed =
        runProgram({kGuideTool, "--json", server.url("/guide.xml"), "check"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    std::smatch kept;
    const std::regex counts(R"re("bytesMoved":(\d+),"bytesKept":(\d+))re");
    ASSERT_TRUE(std::regex_search(resumed.out, kept, counts)) << resumed.out << resumed.err;
    const size_t keptBytes = std::stoull(kept[2].str());
    EXPECT_GT(keptBytes, 0u);
    EXPECT_LE(keptBytes, guide.size() * 6 / 10);
    EXPECT_EQ(std::stoull(kept[1].str()), guide.size() - keptBytes);
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(keptBytes) + "-");
    EXPECT_EQ(server.requests().back().header("If-Range"), "\"g1\"");
    EXPECT_TRUE(cacheFiles(".check").empty());
    EXPECT_TRUE(cacheFiles(".part").empty());
    // Read as the file is: the same guide, answered the same way.
    const ProgramRun again = runProgram({kGuideTool, server.url("/guide.xml"), "check"});
    expectSameGuide(again.out, fileCheck.out);
    EXPECT_EQ(runProgram({kGuideTool, server.url("/guide.xml"), "count"}).out,
              runProgram({kGuideTool, file.path(), "count"}).out);
  }
}

TEST(GuideToolResume, AKilledRunsBodyThatDoesNotMatchWhatItRecordedIsFetchedFromByteZero) {
  const std::string guide = guideText(4000);
  TestHttpServer server;
  ASSERT_NO_FATAL_FAILURE(killMidBody(server, guide));
  // The killed run's body, and perhaps a record it was writing beside it when it was killed: the
  // body is by far the larger.
  const std::vector<fs::path> temporary = cacheFiles(".tmp");
  ASSERT_FALSE(temporary.empty());
  const fs::path killedBody = *std::max_element(
      temporary.begin(), temporary.end(),
      [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); });
  {
    std::fstream body(killedBody, std::ios::in | std::ios::out | std::ios::binary);
    body.seekp(100);
    body.put('#');
  }
  server.serve("/guide.xml", {.body = guide, .etag = "\"g1\""});
  const ProgramRun fresh = runProgram({kGuideTool, server.url("/guide.xml"), "check"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(server.requests().back().header("Range"), std::nullopt);
  EXPECT_EQ(reportLine(fresh.out, "body"),
            "from the network, " + withThousands(guide.size()) + " bytes moved");
  const TempFile file(guide);
  expectSameGuide(fresh.out, runProgram({kGuideTool, file.path(), "check"}).out);
  EXPECT_TRUE(cacheFiles(".check").empty());
  EXPECT_TRUE(cacheFiles(".part").empty());
}

}  // namespace
}  // namespace quillmoor::tools
