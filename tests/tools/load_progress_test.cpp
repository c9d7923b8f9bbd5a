// The progress line of a long load, as a person sees it: quillmoor-guide and the viewer at a
// pseudo-terminal, and quillmoor-guide with standard error in a pipe. The load is held by a test
// server that stalls mid-body until the test has seen what it looks for, so nothing here depends
// on how fast the machine is.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "tests/app/program_run.h"
#include "tests/support/test_http_server.h"
#include "tests/tools/guide_fixtures.h"
#include "tests/tools/terminal_run.h"

namespace quillmoor::tools {
namespace {

using app::testing::kGuideTool;
using app::testing::kQuillmoor;
using quillmoor::testing::Response;
using quillmoor::testing::TestHttpServer;
using testing::guideText;
using testing::TerminalRun;
using testing::TerminalRunEnd;
using testing::TerminalStreams;

// Generous: the machine running the tests may be busy.
constexpr std::chrono::seconds kDeadline(60);
const std::string kErase = "\r\x1b[K";

// A guide of 45 channels padded to exactly 30,000 bytes (a comment fills it), served with its
// length and held after its first 7,500 bytes until the test lets it go.
constexpr size_t kGuideBytes = 30'000;
constexpr size_t kHeldAt = 7'500;
const std::string kHeldProgress = "guide: 7.5 kB of 30.0 kB (25%), ";

std::string paddedGuide() {
  std::string text = guideText(45);
  const std::string end = "</tv>\n";
  text.resize(text.size() - end.size());
  text += "<!--";
  text += std::string(kGuideBytes - text.size() - 3 - end.size(), ' ');
  return text + "-->" + end;
}

void serveHeldGuide(TestHttpServer& server) {
  const std::string body = paddedGuide();
  ASSERT_EQ(body.size(), kGuideBytes);
  server.serve("/guide.xml",
               {.body = body, .fault = Response::Fault::kStallAfterHeaders, .cutAt = kHeldAt});
}

// The progress line was taken away after its last drawing and before `next` was shown.
void expectTakenAwayBefore(const std::string& terminal, const std::string& next) {
  const size_t shown = terminal.find(next);
  ASSERT_NE(shown, std::string::npos) << terminal;
  const size_t lastDrawn = terminal.rfind("guide: ", shown);
  ASSERT_NE(lastDrawn, std::string::npos) << terminal;
  const size_t erased = terminal.find(kErase, lastDrawn);
  EXPECT_LT(erased, shown) << terminal;
}

TEST(LoadProgress, QuillmoorGuideShowsItAtATerminalAndNeverThroughAPipe) {
  TestHttpServer server;
  serveHeldGuide(server);
  const std::string url = server.url("/guide.xml");
  // The run with standard error in a pipe starts first. Its twin at a terminal shows its line only
  // once it has loaded for longer than the delay, so by then the piped run would have shown one.
  TerminalRun piped({kGuideTool, url, "count"}, TerminalStreams{.input = false, .error = false});
  ASSERT_TRUE(server.waitForStalls(1));
  TerminalRun atTerminal({kGuideTool, url, "count"},
                         TerminalStreams{.input = false, .output = false});
  ASSERT_TRUE(server.waitForStalls(2));
  ASSERT_TRUE(atTerminal.waitFor(kHeldProgress, kDeadline)) << atTerminal.terminal();
  ASSERT_TRUE(atTerminal.waitFor("programmes read", kDeadline)) << atTerminal.terminal();
  server.releaseStalls();

  TerminalRunEnd shown = atTerminal.finish(kDeadline);
  EXPECT_EQ(shown.status, 0) << shown.terminal;
  EXPECT_EQ(shown.out, "45\n");
  // Only standard error is on the terminal: its last bytes take the line away.
  ASSERT_GE(shown.terminal.size(), kErase.size());
  EXPECT_EQ(shown.terminal.substr(shown.terminal.size() - kErase.size()), kErase) << shown.terminal;

  TerminalRunEnd quiet = piped.finish(kDeadline);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_NE(quiet.terminal.find("45"), std::string::npos) << quiet.terminal;
  EXPECT_EQ(quiet.err.find("guide: "), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.err.find('\r'), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.err.rfind("start response: ", 0), 0u) << quiet.err;
}

TEST(LoadProgress, TheViewerShowsItAtATerminalAndTakesItAwayBeforeItsScreen) {
  TestHttpServer server;
  serveHeldGuide(server);
  // Standard input is not a terminal: the viewer prints its screen and ends.
  TerminalRun viewer({kQuillmoor, server.url("/guide.xml")}, TerminalStreams{.input = false});
  ASSERT_TRUE(server.waitForStalls(1));
  ASSERT_TRUE(viewer.waitFor(kHeldProgress, kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("programmes read", kDeadline)) << viewer.terminal();
  server.releaseStalls();
  ASSERT_TRUE(viewer.waitFor("45 channels, 3 pages of 20; page 1", kDeadline)) << viewer.terminal();
  TerminalRunEnd end = viewer.finish(kDeadline);
  EXPECT_EQ(end.status, 0) << end.terminal;
  expectTakenAwayBefore(end.terminal, "45 channels, 3 pages of 20; page 1");
}

// Ctrl-C in the middle of a load ends the viewer as usual, its progress line taken away first.
TEST(LoadProgress, CtrlCDuringALoadTakesTheLineAwayAndEndsTheViewer) {
  TestHttpServer server;
  serveHeldGuide(server);
  TerminalRun viewer({kQuillmoor, server.url("/guide.xml")});
  ASSERT_TRUE(server.waitForStalls(1));
  ASSERT_TRUE(viewer.waitFor(kHeldProgress, kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("programmes read", kDeadline)) << viewer.terminal();
  viewer.type("\x03");
  TerminalRunEnd end = viewer.finish(kDeadline);
  server.releaseStalls();
  EXPECT_EQ(end.status, 128 + SIGINT) << end.terminal;
  const size_t lastDrawn = end.terminal.rfind("guide: ");
  ASSERT_NE(lastDrawn, std::string::npos) << end.terminal;
  EXPECT_NE(end.terminal.find(kErase, lastDrawn), std::string::npos) << end.terminal;
}

// What is typed during a load is not echoed onto its progress line: it is read as typed once the
// line is gone, and the terminal echoes again after.
TEST(LoadProgress, TypedTextNeverLandsOnTheLine) {
  TestHttpServer server;
  serveHeldGuide(server);
  TerminalRun viewer({kQuillmoor, server.url("/guide.xml")});
  ASSERT_TRUE(server.waitForStalls(1));
  ASSERT_TRUE(viewer.waitFor("programmes read", kDeadline)) << viewer.terminal();
  viewer.type("next\n");
  // The keys must reach the terminal while the line is drawn (echo off), not after it.
  ASSERT_TRUE(viewer.waitUntilTakenIn(5, kDeadline)) << viewer.terminal();
  server.releaseStalls();
  ASSERT_TRUE(viewer.waitFor("45 channels, 3 pages of 20; page 1", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("page 2 at", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("quillmoor> ", kDeadline)) << viewer.terminal();
  viewer.type("quit\n");
  TerminalRunEnd end = viewer.finish(kDeadline);
  EXPECT_EQ(end.status, 0) << end.terminal;
  const size_t screen = end.terminal.find("45 channels");
  EXPECT_EQ(end.terminal.substr(0, screen).find("next"), std::string::npos) << end.terminal;
  EXPECT_NE(end.terminal.find("quit\r\n"), std::string::npos) << "echoed again:\n" << end.terminal;
}

}  // namespace
}  // namespace quillmoor::tools
