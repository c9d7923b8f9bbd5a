// The viewer at a terminal: driven through a pseudo-terminal as a person drives it. And the viewer
// on a guide that keeps nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "platform/foundation/url.h"
#include "tests/app/program_run.h"
#include "tests/tools/guide_fixtures.h"
#include "tests/tools/terminal_run.h"

namespace quillmoor::tools {
namespace {

using app::testing::kQuillmoor;
using app::testing::ProgramRun;
using app::testing::runProgram;
using testing::guideText;
using testing::TempFolder;
using testing::TerminalRun;
using testing::TerminalRunEnd;

// Generous: the machine running the tests may be busy.
constexpr std::chrono::seconds kDeadline(60);
const std::string kPrompt = "quillmoor> ";

TEST(ViewerAtATerminal, PagesSearchesShowsAChannelAndQuits) {
  TempFolder folder;
  const std::string guide = folder.write("guide.xml", guideText(45)).string();
  TerminalRun viewer({"/usr/bin/env", "TZ=Asia/Kolkata", kQuillmoor, guide});
  ASSERT_TRUE(viewer.waitFor("45 channels, 3 pages of 20; page 1", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline)) << viewer.terminal();

  viewer.type("next\n");
  ASSERT_TRUE(viewer.waitFor("page 2 at", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(" 21  News 21  (ch21)", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("p\n");
  ASSERT_TRUE(viewer.waitFor("page 1 at", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("  1  Channel 01  (ch01)", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));

  viewer.type("search news\n");
  ASSERT_TRUE(viewer.waitFor("search \"news\": 6 channels", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("News 42 (ch42)", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));

  // The programmes of one channel, their times in the local time zone (UTC+05:30 here).
  viewer.type("channel ch07\n");
  ASSERT_TRUE(viewer.waitFor("News 07  (ch07)  3 programmes", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("2090-01-01", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("15:30-16:30  Show 1 of 07", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("17:30-18:30  Show 3 of 07", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));

  viewer.type("channel CH07\n");
  ASSERT_TRUE(viewer.waitFor("the guide stores no channel \"CH07\"", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("frobnicate\n");
  ASSERT_TRUE(viewer.waitFor("unknown command \"frobnicate\"", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));

  viewer.type("quit\n");
  TerminalRunEnd end = viewer.finish(kDeadline);
  EXPECT_EQ(end.status, 0) << end.terminal;
}

TEST(ViewerAtATerminal, OpensAnotherGuideByItsPath) {
  TempFolder folder;
  const std::string first = folder.write("first.xml", guideText(3)).string();
  folder.write("second guide.xml", guideText(25));
  TerminalRun viewer({"/usr/bin/env", "-C", folder.path().string(), kQuillmoor, first});
  ASSERT_TRUE(viewer.waitFor("3 channels", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("open second guide.xml\n");
  ASSERT_TRUE(viewer.waitFor("second%20guide.xml", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("25 channels, 2 pages", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("open no such guide.xml\n");
  ASSERT_TRUE(viewer.waitFor("nor the path of an existing file", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("q\n");
  EXPECT_EQ(viewer.finish(kDeadline).status, 0);
}

// End of input (Ctrl-D at the prompt) ends the run with status 0; Ctrl-C ends it by its signal.
TEST(ViewerAtATerminal, EndsOnEndOfInputAndOnCtrlC) {
  TempFolder folder;
  const std::string guide = folder.write("guide.xml", guideText(3)).string();
  {
    TerminalRun viewer({kQuillmoor, guide});
    ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline)) << viewer.terminal();
    viewer.type("\x04");
    TerminalRunEnd end = viewer.finish(kDeadline);
    EXPECT_EQ(end.status, 0) << end.terminal;
  }
  {
    TerminalRun viewer({kQuillmoor, guide});
    ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline)) << viewer.terminal();
    viewer.type("\x03");
    TerminalRunEnd end = viewer.finish(kDeadline);
    EXPECT_EQ(end.status, 128 + SIGINT) << end.terminal;
  }
}

// Output to a pipe (or input that is not a terminal) keeps the run as it always was: one screen,
// no prompt, and the end.
TEST(ViewerAtATerminal, PrintsAndEndsWhenInputOrOutputIsNoTerminal) {
  TempFolder folder;
  const std::string guide = folder.write("guide.xml", guideText(3)).string();
  {
    TerminalRun viewer({kQuillmoor, guide}, {.input = true, .output = false, .error = true});
    TerminalRunEnd end = viewer.finish(kDeadline);
    EXPECT_EQ(end.status, 0) << end.terminal;
    EXPECT_NE(end.out.find("3 channels"), std::string::npos) << end.out;
    EXPECT_EQ(end.out.find(kPrompt), std::string::npos) << end.out;
  }
  {
    TerminalRun viewer({kQuillmoor, guide}, {.input = false, .output = true, .error = true});
    TerminalRunEnd end = viewer.finish(kDeadline);
    EXPECT_EQ(end.status, 0) << end.terminal;
    EXPECT_NE(end.terminal.find("3 channels"), std::string::npos) << end.terminal;
    EXPECT_EQ(end.terminal.find(kPrompt), std::string::npos) << end.terminal;
  }
}

// A guide whose programmes have all ended is read but keeps nothing: the viewer says so and
// points to the guide check instead of showing an empty page.
TEST(ViewerOnAGuideThatKeepsNothing, SaysSoAndPointsToTheCheck) {
  TempFolder folder;
  const std::string guide = folder.write("stale guide.xml", guideText(4, 2001)).string();
  ProgramRun run = runProgram({kQuillmoor, guide});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("The guide was read, but nothing was kept"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("every programme of the guide has ended"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("To see why: quillmoor-guide " + fileUrlFromPath(guide) + " check\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("0 channels"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("no channel of this page"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quillmoor::tools
