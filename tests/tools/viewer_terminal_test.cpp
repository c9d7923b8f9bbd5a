// The viewer at a terminal: driven through a pseudo-terminal as a person drives it. And the viewer
// on a guide that keeps nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "platform/net/url.h"
#include "tests/app/program_run.h"
#include "tests/support/test_http_server.h"
#include "tests/tools/guide_fixtures.h"
#include "tests/tools/terminal_run.h"

namespace quillmoor::tools {
namespace {

using app::testing::kGuideTool;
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
  ASSERT_TRUE(viewer.waitFor("quillmoor guide  second guide.xml\r\n", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("25 channels, 2 pages", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("open \"second guide.xml\"\n");
  ASSERT_TRUE(viewer.waitFor("quillmoor guide  second guide.xml\r\n", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("open no such guide.xml\n");
  ASSERT_TRUE(viewer.waitFor("nor the path of an existing file", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("q\n");
  EXPECT_EQ(viewer.finish(kDeadline).status, 0);
}

// The guide on show stays on show: refreshed while its server refuses, it is the copy kept, and
// the header says so; a guide that keeps nothing, or a page that is no guide, does not take its
// place.
TEST(ViewerAtATerminal, KeepsShowingItsGuideWhenItsServerIsDown) {
  TempFolder folder;
  folder.write("ended.xml", guideText(3, 2000));
  quillmoor::testing::TestHttpServer server;
  server.serve("/guide.xml", {.body = guideText(25), .etag = "\"g\""});
  TerminalRun viewer(
      {"/usr/bin/env", "-C", folder.path().string(), kQuillmoor, server.url("/guide.xml")});
  ASSERT_TRUE(viewer.waitFor("25 channels, 2 pages", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));

  server.refuseConnections();
  viewer.type("refresh\n");
  ASSERT_TRUE(viewer.waitFor("from the copy kept ", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("could not be reached", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("next\n");
  ASSERT_TRUE(viewer.waitFor("page 2 at", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("from the copy kept ", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));

  viewer.type("open ended.xml\n");
  ASSERT_TRUE(viewer.waitFor("nothing was kept", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("still showing the guide at", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("(from the copy kept", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("guide\n");
  ASSERT_TRUE(viewer.waitFor("25 channels, 2 pages", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));

  // Back on the network: a refresh is the kept guide, unchanged, and no longer says it is kept.
  server.acceptConnections();
  viewer.type("refresh\n");
  ASSERT_TRUE(viewer.waitFor("25 channels, 2 pages", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  EXPECT_EQ(server.requests().back().header("If-None-Match"), "\"g\"");
  viewer.type("q\n");
  TerminalRunEnd end = viewer.finish(kDeadline);
  EXPECT_EQ(end.status, 0);
  const size_t lastScreen = end.terminal.rfind("25 channels, 2 pages");
  EXPECT_EQ(end.terminal.find("from the copy kept", lastScreen), std::string::npos) << end.terminal;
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

// A load that fails never ends the session: the viewer says why, the guide that was on show stays
// on show (its pages still turn), and a viewer started on a guide it cannot load still takes
// commands.
TEST(ViewerAtATerminal, ALoadThatFailsSaysWhyAndKeepsTheGuideOnShow) {
  TempFolder folder;
  const std::string guide = folder.write("guide.xml", guideText(45)).string();
  const std::string unreachable = "http://127.0.0.1:9/guide.xml";
  const std::string why = "could not be loaded: Error: Couldn't connect to server";
  TerminalRun viewer({kQuillmoor, unreachable});
  ASSERT_TRUE(viewer.waitFor("the guide at " + unreachable + " " + why, kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline)) << viewer.terminal();
  viewer.type("next\n");
  ASSERT_TRUE(viewer.waitFor("no guide is shown (open GUIDE loads one)", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));

  viewer.type("open " + guide + "\n");
  ASSERT_TRUE(viewer.waitFor("45 channels, 3 pages of 20; page 1", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("open " + unreachable + "\n");
  ASSERT_TRUE(viewer.waitFor(why, kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("reading the guide at " + guide + " again, to go on showing it\r\n",
                             kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("start response: ", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("still showing the guide at " + guide, kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("next\n");
  ASSERT_TRUE(viewer.waitFor("page 2 at", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(" 21  News 21  (ch21)", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("quit\n");
  TerminalRunEnd end = viewer.finish(kDeadline);
  EXPECT_EQ(end.status, 0);
  // Each failure is told once on the screen: the viewer's line carries the module's reason.
  size_t told = 0;
  for (size_t at = end.terminal.find("Error: Couldn't connect"); at != std::string::npos;
       at = end.terminal.find("Error: Couldn't connect", at + 1)) {
    ++told;
  }
  EXPECT_EQ(told, 2u) << end.terminal;
}

// With --keep-running standard input carries links, also at a terminal: what is typed is opened as
// a link, never read as a command, and no prompt asks for commands.
TEST(ViewerAtATerminal, KeepRunningReadsLinksNotCommands) {
  TempFolder folder;
  const std::string guide = folder.write("guide.xml", guideText(3)).string();
  folder.write("my guide.xml", guideText(5));
  TerminalRun viewer({"/usr/bin/env", "-C", folder.path().string(), kQuillmoor, "--keep-running"});
  viewer.type(fileUrlFromPath(guide) + "\n");
  ASSERT_TRUE(viewer.waitFor("3 channels, 1 page of 20", kDeadline)) << viewer.terminal();
  // A guide's path, as GUIDE and open take it.
  viewer.type("my guide.xml\n");
  ASSERT_TRUE(viewer.waitFor("5 channels, 1 page of 20", kDeadline)) << viewer.terminal();
  viewer.type("help\n");
  ASSERT_TRUE(viewer.waitFor("quillmoor: opened link help names no guide", kDeadline))
      << viewer.terminal();
  viewer.type("\x04");
  TerminalRunEnd end = viewer.finish(kDeadline);
  EXPECT_EQ(end.status, 0) << end.terminal;
  EXPECT_EQ(end.terminal.find(kPrompt), std::string::npos) << end.terminal;
  EXPECT_EQ(end.terminal.find("unknown command"), std::string::npos) << end.terminal;
}

// Search results come a page at a time, as the guide's pages do; next and previous turn the pages
// of what was shown last and say so at either end.
TEST(ViewerAtATerminal, PagesSearchResultsAndSaysWhereThePagesEnd) {
  TempFolder folder;
  const std::string guide = folder.write("guide.xml", guideText(45)).string();
  TerminalRun viewer({kQuillmoor, guide});
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline)) << viewer.terminal();
  viewer.type("previous\n");
  ASSERT_TRUE(viewer.waitFor("quillmoor: page 1 is the first", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));

  // 39 of the 45 channels are named "Channel NN".
  viewer.type("search channel\n");
  ASSERT_TRUE(viewer.waitFor("search \"channel\": 39 channels, page 1 of 2\r\n", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("  Channel 23 (ch23)", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  EXPECT_EQ(viewer.terminal().find("Channel 24 (ch24)"), std::string::npos) << viewer.terminal();
  viewer.type("next\n");
  ASSERT_TRUE(viewer.waitFor("39 channels, page 2 of 2\r\n  Channel 24 (ch24)", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("  Channel 45 (ch45)", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("next\n");
  ASSERT_TRUE(viewer.waitFor("quillmoor: page 2 is the last of the search", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("guide\n");
  ASSERT_TRUE(viewer.waitFor("page 1 at", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("next\n");
  ASSERT_TRUE(viewer.waitFor("page 2 at", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("quit\n");
  EXPECT_EQ(viewer.finish(kDeadline).status, 0);
}

// Code points of UTF-8 text: the columns of text whose characters are all one column wide.
size_t columnsOf(const std::string& line) {
  size_t count = 0;
  for (unsigned char c : line) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// On a narrow terminal every line of the screen fits: rules as wide as the terminal, longer lines
// cut with an ellipsis.
TEST(ViewerAtATerminal, FitsItsLinesToTheTerminalsWidth) {
  TempFolder folder;
  const std::string guide = folder.write("guide.xml", guideText(45)).string();
  // The screen alone on the terminal: the viewer's own lines on standard error are not cut.
  TerminalRun viewer({kQuillmoor, guide},
                     {.input = true, .output = true, .error = false, .columns = 30});
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline)) << viewer.terminal();
  viewer.type("search channel\n");
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline)) << viewer.terminal();
  viewer.type("quit\n");
  TerminalRunEnd end = viewer.finish(kDeadline);
  ASSERT_EQ(end.status, 0) << end.terminal;
  EXPECT_NE(end.terminal.find("\r\n" + std::string(30, '-') + "\r\n"), std::string::npos)
      << end.terminal;
  EXPECT_NE(end.terminal.find("\r\nsearch \"channel\": 39 channels\u2026\r\n"), std::string::npos)
      << end.terminal;
  size_t cut = 0;
  for (size_t at = 0; at < end.terminal.size();) {
    size_t next = end.terminal.find("\r\n", at);
    if (next == std::string::npos) next = end.terminal.size();
    const std::string line = end.terminal.substr(at, next - at);
    EXPECT_LE(columnsOf(line), 30u) << line;
    if (line.ends_with("\u2026")) ++cut;
    at = next + 2;
  }
  EXPECT_GT(cut, 20u) << end.terminal;
}

// Both programs' help fits a narrow terminal, broken at spaces: a line wider than the terminal
// is one word, and no word is cut (each option's name arrives whole).
TEST(ViewerAtATerminal, HelpBreaksAtSpacesOnANarrowTerminal) {
  for (const std::string& program : {kQuillmoor, kGuideTool}) {
    SCOPED_TRACE(program);
    TerminalRun help({program, "--help"}, {.input = false, .columns = 40});
    TerminalRunEnd end = help.finish(kDeadline);
    EXPECT_EQ(end.status, 0) << end.terminal;
    for (size_t at = 0; at < end.terminal.size();) {
      size_t next = end.terminal.find("\r\n", at);
      if (next == std::string::npos) next = end.terminal.size();
      const std::string line = end.terminal.substr(at, next - at);
      const size_t word = line.find_first_not_of(' ');
      if (columnsOf(line) > 40) {
        EXPECT_EQ(line.find(' ', word), std::string::npos) << line;
      }
      at = next + 2;
    }
    EXPECT_NE(end.terminal.find("--memory-budget"), std::string::npos) << end.terminal;
  }
}

// --at shows the guide at another time, before the guide or after it, as quillmoor-guide takes
// it; times are read by the guide module's own parser, so a text the module does not read as a
// time (a zone name, month 13) is shown as no time and is never on air.
TEST(ViewerAtAGivenTime, ShowsTheGuideThenAndReadsTimesAsTheModuleDoes) {
  TempFolder folder;
  const std::string stale = folder.write("stale.xml", guideText(4, 2001)).string();
  const std::string at = "20010101103000 +0000";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"/usr/bin/env", "TZ=UTC", kQuillmoor, "--at", at, stale},
        std::vector<std::string>{"/usr/bin/env", "TZ=UTC", kQuillmoor, stale, "--at", at}}) {
    ProgramRun run = runProgram(command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("4 channels, 1 page of 20; page 1 at 2001-01-01 10:30 UTC\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("       on air 10:00-11:00  Show 1 of 04\n"), std::string::npos)
        << run.out;
  }

  // At the very second a programme starts it is next, not on air: the module's own rule.
  TerminalRun starting(
      {"/usr/bin/env", "TZ=UTC", kQuillmoor, stale, "--at", "20010101100000 +0000"});
  ASSERT_TRUE(starting.waitFor("       next   10:00-11:00  Show 1 of 04\r\n", kDeadline))
      << starting.terminal();
  ASSERT_TRUE(starting.waitFor("       later  11:00-12:00  Show 2 of 04\r\n", kDeadline))
      << starting.terminal();
  ASSERT_TRUE(starting.waitFor(kPrompt, kDeadline));
  starting.type("channel ch04\n");
  ASSERT_TRUE(starting.waitFor("    10:00-11:00  Show 1 of 04\r\n", kDeadline))
      << starting.terminal();
  starting.type("quit\n");
  EXPECT_EQ(starting.finish(kDeadline).status, 0);

  const std::string odd = folder
                              .write("odd times.xml",
                                     "<tv><channel id='ch01'><display-name>Odd</display-name>"
                                     "</channel>"
                                     "<programme channel='ch01' start='20010101100000 BST' "
                                     "stop='20010101110000 +0000'><title>Zone</title></programme>"
                                     "<programme channel='ch01' start='20011301110000 +0000' "
                                     "stop='20010101120000 +0000'><title>M13</title></programme>"
                                     "</tv>")
                              .string();
  TerminalRun viewer({"/usr/bin/env", "TZ=UTC", kQuillmoor, odd, "--at", at});
  ASSERT_TRUE(viewer.waitFor("       next   --:---11:00  Zone\r\n", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("       later  --:---12:00  M13\r\n", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("channel ch01\n");
  ASSERT_TRUE(
      viewer.waitFor("----------\r\n    --:---11:00  Zone\r\n    --:---12:00  M13\r\n", kDeadline))
      << viewer.terminal();
  viewer.type("quit\n");
  EXPECT_EQ(viewer.finish(kDeadline).status, 0);
}

// A guide whose programmes have all ended is read but keeps nothing: the viewer says when they
// ran and the exact command that shows them then, which does; a guide on standard input is gone
// once read, so the command keeps a copy first. A guide whose programmes name no declared channel
// points to the check instead.
TEST(ViewerOnAGuideThatKeepsNothing, SaysWhenItRanAndTheCommandThatShowsIt) {
  TempFolder folder;
  const std::string guide = folder.write("stale guide.xml", guideText(4, 2001)).string();
  const std::string command =
      "  " + kQuillmoor + " --at '20010101110000 +0000' " + fileUrlFromPath(guide) + "\n";
  ProgramRun run = runProgram({"/usr/bin/env", "TZ=UTC", kQuillmoor, guide});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("The guide was read, but nothing was kept"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Its programmes ran from 2001-01-01 10:00 to 2001-01-01 13:00 UTC; all "
                         "had ended by "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("To see them as they were:\n" + command), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("0 channels"), std::string::npos) << run.out;
  ProgramRun then = runProgram({"/usr/bin/env", "TZ=UTC", kQuillmoor, "--at",
                                "20010101110000 +0000", fileUrlFromPath(guide)});
  EXPECT_EQ(then.status, 0) << then.err;
  EXPECT_NE(then.out.find("4 channels, 1 page of 20; page 1 at 2001-01-01 11:00 UTC\n"),
            std::string::npos)
      << then.out;

  ProgramRun piped = runProgram({"/usr/bin/env", "TZ=UTC", kQuillmoor, "-"}, guideText(4, 2001));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("keep standard input in a file (... > guide.xml), then:\n  " +
                           kQuillmoor + " --at '20010101110000 +0000' guide.xml\n"),
            std::string::npos)
      << piped.out;
  EXPECT_EQ(piped.out.find("file://"), std::string::npos) << piped.out;

  const std::string undeclared =
      folder
          .write("undeclared.xml",
                 "<tv><channel id='a'><display-name>A</display-name></channel>"
                 "<programme channel='b' start='20900101100000 +0000' "
                 "stop='20900101110000 +0000'><title>T</title></programme></tv>")
          .string();
  ProgramRun stray = runProgram({kQuillmoor, undeclared});
  EXPECT_EQ(stray.status, 0) << stray.err;
  EXPECT_NE(stray.out.find("To see why:\n  " + kGuideTool + " " + fileUrlFromPath(undeclared) +
                           " check\n"),
            std::string::npos)
      << stray.out;
}

// At a narrow terminal the viewer's sentences are wrapped at spaces and the command it offers is
// written whole, on a line of its own: neither is cut.
TEST(ViewerOnAGuideThatKeepsNothing, WrapsTheCommandWholeAtANarrowTerminal) {
  TempFolder folder;
  const std::string guide = folder.write("stale.xml", guideText(4, 2001)).string();
  TerminalRun viewer({"/usr/bin/env", "TZ=UTC", kQuillmoor, guide}, {.columns = 40});
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline)) << viewer.terminal();
  viewer.type("quit\n");
  TerminalRunEnd end = viewer.finish(kDeadline);
  EXPECT_NE(end.terminal.find("\r\n  " + kQuillmoor + " --at '20010101110000 +0000' " +
                              fileUrlFromPath(guide) + "\r\n"),
            std::string::npos)
      << end.terminal;
  EXPECT_NE(end.terminal.find("\r\nThe guide was read, but nothing was\r\n  kept: no channel"),
            std::string::npos)
      << end.terminal;
  const size_t sentences = end.terminal.find("The guide was read");
  ASSERT_NE(sentences, std::string::npos) << end.terminal;
  EXPECT_EQ(end.terminal.find("\u2026", sentences), std::string::npos) << end.terminal;
}

// The header says how many channels pages and search leave out and why; a search that finds
// only those says so; a time on another day carries its date, in another year its year too.
TEST(ViewerAtATerminal, SaysWhatItHidesAndDatesTimesNotToday) {
  TempFolder folder;
  const std::string guide =
      folder
          .write("hidden.xml",
                 "<tv><channel id='a'><display-name>Late</display-name></channel>"
                 "<channel id='b'><display-name>Far</display-name></channel>"
                 "<channel id='c'><display-name>Lonely one</display-name></channel>"
                 "<programme channel='a' start='20010101230000 +0000' "
                 "stop='20010102003000 +0000'><title>Night</title></programme>"
                 "<programme channel='a' start='20010102115500 +0000' "
                 "stop='20010102120600 +0000'><title>Noon</title></programme>"
                 "<programme channel='b' start='20030101174000 +0000' "
                 "stop='20030101194000 +0000'><title>Then</title></programme>"
                 "<programme channel='b' start='20030101200000 +0000' "
                 "stop='20030101210000 +0000'><title>After</title></programme>"
                 "<programme channel='c' start='20010101230000 +0000' "
                 "stop='20010102010000 +0000'><title>Only</title></programme></tv>")
          .string();
  TerminalRun viewer({"/usr/bin/env", "TZ=UTC", kQuillmoor, guide, "--at", "20010101235900 +0000",
                      "--search", "lonely"});
  ASSERT_TRUE(
      viewer.waitFor("3 channels, 1 page of 20; page 1 at 2001-01-01 23:59 UTC\r\n", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(
      "2 shown, 1 hidden: it has fewer than two programmes still to come\r\n", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(
      viewer.waitFor("       on air 23:00-00:30  Night\r\n"
                     "       next   2 Jan 11:55-12:06  Noon\r\n",
                     kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(
      viewer.waitFor("       next   1 Jan 2003 17:40-19:40  Then\r\n"
                     "       later  1 Jan 2003 20:00-21:00  After\r\n",
                     kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(
      viewer.waitFor("search \"lonely\": 0 channels (1 more matches but is hidden: fewer "
                     "than two programmes still to come)",
                     kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("quit\n");
  EXPECT_EQ(viewer.finish(kDeadline).status, 0);
}

// A guide's texts reach the terminal made safe: a line end in a title or a name cannot split the
// screen's lines, a C1 control (CSI) cannot command the terminal, an override cannot turn the line.
TEST(ViewerAtATerminal, DrawsAGuidesControlsAsMarksAndSpaces) {
  TempFolder folder;
  const std::string guide =
      folder
          .write("controls.xml",
                 "<tv><channel id='ch01'><display-name>Two&#10;lines</display-name></channel>"
                 "<programme channel='ch01' start='20010101100000 +0000' "
                 "stop='20010101110000 +0000'><title>Red&#x9b;31m&#13;&#x202e;drow</title>"
                 "</programme><programme channel='ch01' start='20010101110000 +0000' "
                 "stop='20010101120000 +0000'><title>Bell&#x85;</title></programme></tv>")
          .string();
  TerminalRun viewer({"/usr/bin/env", "TZ=UTC", kQuillmoor, guide, "--at", "20010101103000 +0000",
                      "--search", "two"});
  ASSERT_TRUE(viewer.waitFor("  1  Two lines  (ch01)\r\n", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("on air 10:00-11:00  Red\uFFFD31m drow\r\n", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor("11:00-12:00  Bell\uFFFD\r\n", kDeadline)) << viewer.terminal();
  ASSERT_TRUE(
      viewer.waitFor("  Two lines (ch01)  on air 10:00-11:00  Red\uFFFD31m drow", kDeadline))
      << viewer.terminal();
  ASSERT_TRUE(viewer.waitFor(kPrompt, kDeadline));
  viewer.type("quit\n");
  TerminalRunEnd end = viewer.finish(kDeadline);
  EXPECT_EQ(end.status, 0) << end.terminal;
  for (const char* raw : {"\u009b", "\u202e", "\u0085", "Two\r\nlines", "Red\u009b"}) {
    EXPECT_EQ(end.terminal.find(raw), std::string::npos) << raw << "\n" << end.terminal;
  }
}

// The viewer's own help lists its arguments, a line each.
TEST(ViewerOnItsOwn, HelpListsItsArgumentsALineEach) {
  ProgramRun run = runProgram({kQuillmoor, "--", "--help"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("usage: quillmoor [OPTION...] [GUIDE] [--search TEXT] [--at TIME] "
                          "[--refresh MINUTES]\n",
                          0),
            0u)
      << run.out;
  for (const char* line :
       {"\n  GUIDE           the guide to show: ",
        "\n  --search TEXT   the channel-name search the first screen answers",
        "\n  --at TIME       the guide as it stands at TIME",
        "\n  --refresh MINUTES  with --keep-running: load the guide on show again every MINUTES",
        "\n  -h, --help      this text"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin\n" << run.out;
  }
}

}  // namespace
}  // namespace quillmoor::tools
