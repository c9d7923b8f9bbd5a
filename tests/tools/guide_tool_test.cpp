// quillmoor-guide as a user runs it: what goes to which stream, which texts name a guide, and its
// help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/url.h"
#include "tests/app/program_run.h"
#include "tests/tools/guide_fixtures.h"

namespace quillmoor::tools {
namespace {

using app::testing::kGuideTool;
using app::testing::kQuillmoor;
using app::testing::ProgramRun;
using app::testing::runProgram;
using testing::guideText;
using testing::TempFolder;

// Runs the guide tool and the viewer as child processes through runProgram, then compares exit
// status, standard output and standard error with what a user should see. Tests that need a guide
// write it into a TempFolder of their own, so they share no state and can run in any order. For
// the guide tool, status 0 means the questions were answered, 1 that a load began and failed, and
// 2 that the location was refused before loading. Exact output is compared with EXPECT_EQ, while
// contains serves where only part of a stream matters.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Standard output carries only answers; every diagnostic line of a load goes to standard error.
TEST(GuideToolStreams, AnswersOnStandardOutputDiagnosticsOnStandardError) {
  TempFolder folder;
  const std::string good = folder.write("good.xml", guideText(3)).string();
  // Neither element is closed, so the load starts normally and the failure comes from reading the
  // text, not from fetching it.
  const std::string broken = folder.write("broken.xml", "<tv><channel id='a'>").string();
  // Nothing is written here. The case below passes it as a file URL, because a bare path to a
  // missing file is refused with status 2 before any load, and the failed transfer would never be
  // reached.
  const std::string missing = (folder.path() / "gone.xml").string();
  struct Case {
    const char* name;
    std::vector<std::string> command;
    int status;
    std::string out;               // exactly
    std::vector<std::string> err;  // each in order of appearance
  };
  // In the first case, count prints 3 for the three channels of guideText(3), and now for an
  // unknown channel prints null without turning the run into a failure.
  const Case cases[] = {
      {"answered",
       {kGuideTool, good, "count", "now", "nobody"},
       0,
       "3\nnull\n",
       {"start response: "}},
      {"unreadable",
       {kGuideTool, broken, "count"},
       1,
       "",
       {"start response: ", "line 1", "quillmoor-guide: the guide could not be read"}},
      {"transfer failed",
       {kGuideTool, fileUrlFromPath(missing), "count"},
       1,
       "",
       {"start response: ", "Error: ", "quillmoor-guide: the guide was not loaded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = runProgram(c.command);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    size_t at = 0;
    for (const std::string& part : c.err) {
      size_t found = run.err.find(part, at);
      // This must be an ASSERT: adding part.size() to npos would wrap round to a small offset, and
      // the next search would start from a meaningless place. It leaves the whole test, so later
      // cases do not run.
      ASSERT_NE(found, std::string::npos) << part << " in\n" << run.err;
      at = found + part.size();
    }
  }
}

// The viewer's standard output is its screen; the load's lines go to standard error.
TEST(ViewerStreams, TheScreenOnStandardOutputDiagnosticsOnStandardError) {
  TempFolder folder;
  const std::string good = folder.write("good.xml", guideText(3)).string();
  const std::string broken = folder.write("broken.xml", "<tv><channel id='a'>").string();

  ProgramRun shown = runProgram({kQuillmoor, good});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(contains(shown.out, "3 channels, 1 page of 20")) << shown.out;
  EXPECT_FALSE(contains(shown.out, "start response")) << shown.out;
  EXPECT_TRUE(contains(shown.err, "start response: ")) << shown.err;
  // Every line of the viewer's own, too.
  EXPECT_FALSE(contains(shown.out, "quillmoor:")) << shown.out;
  EXPECT_TRUE(contains(shown.err, "quillmoor: loading the guide at " + good + "\n")) << shown.err;

  ProgramRun failed = runProgram({kQuillmoor, broken});
  EXPECT_EQ(failed.status, 1) << failed.err;
  // A guide that cannot be read leaves no partial screen: standard output stays completely empty.
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(contains(failed.err, "could not be loaded")) << failed.err;
  EXPECT_TRUE(contains(failed.err, "start response: ")) << failed.err;
  EXPECT_TRUE(contains(failed.err, "line 1")) << failed.err;
}

// A guide may be given by its path (relative or absolute, with spaces or non-ASCII characters) as
// well as by its URL; anything else is refused before any load.
TEST(GuideLocations, PathsAndUrlsNameAGuideAndOtherTextsAreRefused) {
  TempFolder folder;
  const std::string text = guideText(2);
  const std::string spaced = folder.write("my guides/tv guide.xml", text).string();
  // The name is written as UTF-8 bytes. The literal is split after \xAD because a hex escape takes
  // every hex digit that follows, and the letter a would become part of it.
  const std::string accented = folder
                                   .write(
                                       "gu\xC3\xAD"
                                       "a \xD0\xBF\xD1\x80.xml",
                                       text)
                                   .string();
  // In a URL, % starts an escape, # a fragment and ? a query, so this file opens only if the
  // argument is taken as a path, character for character.
  folder.write("100% #1?.xml", text);
  std::filesystem::create_directories(folder.path() / "a folder");
  const std::string dir = folder.path().string();
  struct Case {
    const char* name;
    std::vector<std::string> command;
    int status;
    std::string out;
    // Compared only when the status is 2; accepted locations leave it empty.
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {"absolute path with spaces", {kGuideTool, spaced, "count"}, 0, "2\n", ""},
      {"absolute non-ASCII path", {kGuideTool, accented, "count"}, 0, "2\n", ""},
      {"relative path",
       {"/usr/bin/env", "-C", dir, kGuideTool, "my guides/tv guide.xml", "count"},
       0,
       "2\n",
       ""},
      {"characters a URL reserves",
       {"/usr/bin/env", "-C", dir, kGuideTool, "./100% #1?.xml", "count"},
       0,
       "2\n",
       ""},
      {"escaped file URL", {kGuideTool, fileUrlFromPath(spaced), "count"}, 0, "2\n", ""},
      {"file URL with a raw space",
       {kGuideTool, "file://" + spaced, "count"},
       2,
       "",
       "is not a valid URL (a space or other special character must be %-escaped"},
      {"missing file",
       {kGuideTool, dir + "/nothing here.xml", "count"},
       2,
       "",
       "is neither an http, https or file URL nor the path of an existing file"},
      {"plain word",
       {"/usr/bin/env", "-C", dir, kGuideTool, "guide", "count"},
       2,
       "",
       "\"guide\" is neither an http, https or file URL nor the path of an existing file"},
      {"folder", {kGuideTool, dir + "/a folder", "count"}, 2, "", "is a directory, not a guide"},
      {"other scheme",
       {kGuideTool, "ftp://example.com/guide.xml", "count"},
       2,
       "",
       "names the ftp scheme; a guide is read from an http, https or file URL or a file's path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = runProgram(c.command);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.status == 2) {
      EXPECT_TRUE(contains(run.err, "quillmoor-guide: ")) << run.err;
      EXPECT_TRUE(contains(run.err, c.err)) << run.err;
      // Even a load that fails prints this line, as the stream cases above show, so its absence
      // proves that none began.
      EXPECT_FALSE(contains(run.err, "start response")) << "refused before loading: " << run.err;
    }
  }
}

// The viewer loads the path's file URL and names the guide as it was typed.
TEST(GuideLocations, TheViewerTakesAPathAndShowsItAsTyped) {
  TempFolder folder;
  const std::string path = folder.write("tv guide \xC3\xA9t\xC3\xA9.xml", guideText(2)).string();
  ProgramRun run = runProgram({kQuillmoor, path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "quillmoor guide  " + path + "\n")) << run.out;
  EXPECT_TRUE(contains(run.err, "quillmoor: loading the guide at " + path + "\n")) << run.err;
  // A space in the name would show up as %20 if either stream printed the file URL in place of the
  // typed path.
  EXPECT_FALSE(contains(run.out + run.err, "%20")) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "2 channels")) << run.out;

  ProgramRun refused = runProgram({kQuillmoor, folder.path().string() + "/absent.xml"});
  EXPECT_NE(refused.status, 0);
  EXPECT_TRUE(contains(refused.err,
                       "is neither an http, https or file URL nor the path of an "
                       "existing file"))
      << refused.err;
  EXPECT_FALSE(contains(refused.out, "loading the guide")) << refused.out;
}

TEST(GuideToolHelp, DocumentsPathsPagesFromZeroAndTheStreams) {
  ProgramRun run = runProgram({kGuideTool, "--help"});
  EXPECT_EQ(run.status, 0);
  // Help that was asked for is an answer, so it belongs on standard output and leaves standard
  // error empty.
  EXPECT_EQ(run.err, "");
  for (const char* part : {"usage: quillmoor-guide", "or the path of a file", "pages count from 0",
                           "page 0 is the viewer's page 1", "go to standard error", "count",
                           "search TEXT", "channel ID", "now ID", "exit status"}) {
    EXPECT_TRUE(contains(run.out, part)) << part;
  }
}

}  // namespace
}  // namespace quillmoor::tools
