// The command-line guide tool, run as a user runs it: every command's answer, and wrong usage
// refused with a message before any load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/temp_file.h"

namespace quillmoor {
namespace {

using app::testing::kGuideTool;
using app::testing::ProgramRun;
using app::testing::runProgram;

// Two programmes that meet at 13:00. At 12:00, the time the tests pass with --at, the first is on
// air and the second is still to come, whatever the clock of the machine says.
const char* const kGuide =
    "<tv><channel id='a'><display-name>Alpha</display-name></channel>"
    "<programme channel='a' start='20250101110000 +0000' stop='20250101130000 "
    "+0000'><title>Now</title></programme>"
    "<programme channel='a' start='20250101130000 +0000' stop='20250101140000 "
    "+0000'><title>Next</title></programme>"
    "</tv>";

// The output is compared as text, so the order of the keys counts. The channel has no icon: that
// is "" here but null in the answer to "channel", which is why the test writes that answer out
// separately.
const std::string kSummary =
    R"([{"id":"a","display_name":"Alpha","icon":"","programmes":[{"stop":"20250101130000 +0000","title":"Now","channel":"a","desc":null,"start":"20250101110000 +0000"},{"stop":"20250101140000 +0000","title":"Next","channel":"a","desc":null,"start":"20250101130000 +0000"}]}])";
// The same object as the first programme in kSummary, so a change to a programme's form needs
// both.
const std::string kNowAnswer =
    R"({"stop":"20250101130000 +0000","title":"Now","channel":"a","desc":null,"start":"20250101110000 +0000"})";

// runProgram takes the program's path as the first element. The vector is a copy, so the const
// case tables stay as written.
std::vector<std::string> tool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kGuideTool);
  return arguments;
}

// One run takes nine commands and prints nine lines in their order. Finding nothing is an answer,
// not a failure: page -1 and the search for zzz give [], channel b gives null to both "channel"
// and "now", and the status stays 0.
TEST(QuillmoorGuideTool, AnswersEachCommandAsOneLineOfJson) {
  testing::TempFile guide(kGuide);
  ProgramRun r = runProgram(tool({"--at",      "20250101120000 +0000",
                                  guide.url(), "count",
                                  "page",      "0",
                                  "page",      "-1",
                                  "search",    "alp",
                                  "search",    "zzz",
                                  "channel",   "a",
                                  "channel",   "b",
                                  "now",       "a",
                                  "now",       "b"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // This is the whole of standard error, and its time comes from --at. The last test takes "start
  // response" as the sign that a load began.
  EXPECT_EQ(r.err, "start response: 2025-01-01 12:00:00 +0000\n");
  EXPECT_EQ(
      r.out,
      "1\n" + kSummary + "\n[]\n" + kSummary + "\n[]\n" +
          R"({"id":"a","display_name":"Alpha","icon":null,"programmes":[{"stop":"20250101130000 +0000","title":"Now","channel":"a","desc":null,"start":"20250101110000 +0000"},{"stop":"20250101140000 +0000","title":"Next","channel":"a","desc":null,"start":"20250101130000 +0000"}]})"
          "\nnull\n" +
          kNowAnswer + "\nnull\n");
}

// Options stand anywhere the usage shows them, a command's argument is taken as it stands (even
// when it looks like an option), and a guide may come on standard input as "-".
TEST(QuillmoorGuideTool, TakesOptionsInAnyPlaceAndAGuideOnStandardInput) {
  testing::TempFile guide(kGuide);
  const std::string at = "20250101120000 +0000";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
  };
  // In the search case the first --at is the text to search for and the second is the option; no
  // channel name contains "--at", so the answer is []. Only the last case feeds standard input.
  const Case cases[] = {
      {"before the guide", {"--at", at, guide.url(), "now", "a"}, "", kNowAnswer + "\n"},
      {"after the guide", {guide.url(), "--at", at, "now", "a"}, "", kNowAnswer + "\n"},
      {"after the commands", {guide.url(), "now", "a", "--at", at}, "", kNowAnswer + "\n"},
      {"a search for an option's name", {guide.url(), "search", "--at", "--at", at}, "", "[]\n"},
      {"-- ends the options", {"--at", at, "--", guide.url(), "count"}, "", "1\n"},
      {"standard input", {"-", "--at", at, "count", "now", "a"}, kGuide, "1\n" + kNowAnswer + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun r = runProgram(tool(c.arguments), c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Standard input that is no guide fails as a file would.
  ProgramRun broken = runProgram(tool({"-", "count"}), "<tv><channel/></tv>");
  // Status 1 is a failed load, where wrong usage gives 2.
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("quillmoor-guide: the guide could not be read\n"), std::string::npos)
      << broken.err;
}

TEST(QuillmoorGuideTool, ReportsBadUsageAndFailedLoads) {
  testing::TempFile broken("<tv><channel/></tv>");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;  // the first line of standard error, whole
  };
  const Case cases[] = {
      {{}, 2, "quillmoor-guide: no guide given"},
      {{"--bogus"}, 2, "quillmoor-guide: unknown option --bogus"},
      {{"file:///x", "count", "--bogus"}, 2, "quillmoor-guide: unknown option --bogus"},
      {{"--at"}, 2, "quillmoor-guide: --at needs a value"},
      {{"file:///x", "count", "--memory-budget"},
       2,
       "quillmoor-guide: --memory-budget needs a value"},
      {{"--at", "yesterday", "file:///x", "count"},
       2,
       "quillmoor-guide: --at takes a guide time such as \"20250101120000 +0000\""},
      {{"--memory-budget", "lots", "file:///x", "count"},
       2,
       "quillmoor-guide: --memory-budget takes a size such as 512M or 2G"},
      {{"--max-stale", "a week", "file:///x", "count"},
       2,
       "quillmoor-guide: --max-stale takes a duration such as 12h or 30d, or 0"},
      {{"file:///x"},
       2,
       "quillmoor-guide: no command given: what should be answered about the guide?"},
      {{"file:///x", "frobnicate"}, 2, "quillmoor-guide: unknown command \"frobnicate\""},
      {{"file:///x", "page"}, 2, "quillmoor-guide: \"page\" needs an argument"},
      {{"file:///x", "page", "two"}, 2, "quillmoor-guide: page takes a whole number, not \"two\""},
      {{"file:///x", "count", "check"},
       2,
       "quillmoor-guide: check goes alone, instead of the other commands"},
      {{"--json", "file:///x", "count"},
       2,
       "quillmoor-guide: --json goes with check (the other commands answer JSON)"},
      {{"", "count"}, 2, "quillmoor-guide: an empty text names no guide"},
      {{"file:///nonexistent.xml", "count"}, 1, "start response: "},
      {{broken.url(), "count"}, 1, "start response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ProgramRun r = runProgram(tool(c.arguments));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    // Takes the first line, or the whole text when it has no line end, and cuts it to the length
    // of the expected text, so err matches as a prefix. "start response: " passes with any time
    // after it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')).substr(0, c.err.size()), c.err) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.err.find("start response"), std::string::npos) << "refused before loading";
    }
  }
  // Compared whole, because the prefix match above leaves the pointer to --help at the end
  // unchecked.
  EXPECT_EQ(runProgram(tool({"--bogus"})).err,
            "quillmoor-guide: unknown option --bogus (see quillmoor-guide --help)\n");
  // The reason may stand on any line, while the table looks at the first alone.
  EXPECT_NE(runProgram(tool({broken.url(), "count"})).err.find("has no display-name child"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmoor
