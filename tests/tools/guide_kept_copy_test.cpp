// quillmoor-guide when the guide's server is down or answers something that is not the guide: the
// copy kept in the cache answers, with one line saying so, unless --max-stale 0; a page that is
// not a guide never replaces the kept one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/test_http_server.h"
#include "tests/tools/guide_fixtures.h"

namespace quillmoor::tools {
namespace {

using app::testing::kGuideTool;
using app::testing::ProgramRun;
using app::testing::runProgram;
using quillmoor::testing::Response;
using quillmoor::testing::TestHttpServer;
using testing::guideText;
using testing::reportLine;

ProgramRun tool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kGuideTool);
  return runProgram(arguments);
}

struct Outage {
  const char* name;
  void (*breakServer)(TestHttpServer& server);
  std::string line;     // the kept copy's line, up to its age
  std::string without;  // what standard error holds with --max-stale 0
  std::string reason;   // the check report's "body" line, up to the age
};

TEST(GuideToolKeptCopy, AServerThatCannotGiveTheGuideAnswersTheCopyKept) {
  const Outage outages[] = {
      {"connection refused", [](TestHttpServer& s) { s.refuseConnections(); },
       "the server could not be reached (Couldn't connect to server); using the copy kept ",
       "Error: Couldn't connect to server",
       "the copy kept in the cache: the server could not be reached (Couldn't connect to "
       "server); kept "},
      {"503 with Retry-After",
       [](TestHttpServer& s) { s.serve("/guide.xml", quillmoor::testing::unavailablePage()); },
       "the server answered HTTP 503 Service Unavailable; using the copy kept ",
       "HTTP 503 Service Unavailable: the body is not a guide",
       "the copy kept in the cache: the server answered HTTP 503 Service Unavailable; kept "},
  };
  const std::string guide = guideText(30);
  for (const Outage& outage : outages) {
    SCOPED_TRACE(outage.name);
    TestHttpServer server;
    server.serve("/guide.xml", {.body = guide, .etag = "\"g1\""});
    const std::string url = server.url("/guide.xml");
    ASSERT_EQ(tool({url, "count"}).out, "30\n");
    outage.breakServer(server);

    const ProgramRun kept = tool({url, "count"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "30\n");
    const size_t line = kept.err.find(outage.line);
    ASSERT_NE(line, std::string::npos) << kept.err;
    EXPECT_NE(kept.err.find(" ago\n", line), std::string::npos) << kept.err;

    const ProgramRun check = tool({url, "check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(reportLine(check.out, "body").rfind(outage.reason, 0), 0u) << check.out;
    EXPECT_EQ(reportLine(check.out, "channels").rfind("30 declared", 0), 0u) << check.out;
    const ProgramRun json = tool({"--json", url, "check"});
    EXPECT_NE(json.out.find(R"("body":{"source":"cache, kept copy","bytesMoved":0,)"),
              std::string::npos)
        << json.out;

    const ProgramRun off = tool({"--max-stale", "0", url, "count"});
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(off.out, "");
    EXPECT_NE(off.err.find(outage.without), std::string::npos) << off.err;
    EXPECT_EQ(off.err.find("using the copy kept"), std::string::npos) << off.err;
  }
}

TEST(GuideToolKeptCopy, ACopyOlderThanMaxStaleIsNotUsed) {
  TestHttpServer server;
  server.serve("/guide.xml", {.body = guideText(3), .etag = "\"g1\""});
  const std::string url = server.url("/guide.xml");
  ASSERT_EQ(tool({url, "count"}).out, "3\n");
  server.refuseConnections();
  // A second is the smallest staleness a user can ask for; the copy is kept longer ago than
  // that once a second has passed, so the load waits for it rather than sleeping on luck.
  ProgramRun late;
  do {
    late = tool({"--max-stale", "1s", url, "count"});
  } while (late.status == 0);
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.err.find("Error: Couldn't connect to server"), std::string::npos) << late.err;
}

TEST(GuideToolKeptCopy, ACaptivePortalNeverReplacesTheKeptGuide) {
  const std::string guide = guideText(12);
  TestHttpServer server;
  server.serve("/guide.xml", {.body = guide, .etag = "\"g1\""});
  const std::string url = server.url("/guide.xml");
  ASSERT_EQ(tool({url, "count"}).out, "12\n");

  // The network's sign-in page answers in the guide's place: that load cannot read it.
  server.serve("/guide.xml", quillmoor::testing::portalPage());
  const ProgramRun portal = tool({url, "count"});
  EXPECT_EQ(portal.status, 1);
  EXPECT_NE(portal.err.find("the root element is \"html\", not \"tv\""), std::string::npos)
      << portal.err;

  // Back on the real network: the kept guide is asked about, unchanged, and answers.
  server.serve("/guide.xml", {.body = guide, .etag = "\"g1\""});
  const ProgramRun back = tool({url, "check"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(reportLine(back.out, "body"),
            "from the cache: the server said it is unchanged (HTTP 304), no body byte moved");
  const std::vector<quillmoor::testing::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].header("If-None-Match"), "\"g1\"");
  EXPECT_EQ(tool({url, "count"}).out, "12\n");
}

}  // namespace
}  // namespace quillmoor::tools
