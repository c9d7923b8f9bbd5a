// The command-line guide tool, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "tests/support/temp_file.h"

namespace quillmoor {
namespace {

struct ToolRun {
  int status;
  std::string output;  // standard output and error together
};

ToolRun run(const std::string& arguments) {
  std::string command = std::string(QUILLMOOR_BIN_DIR) + "/quillmoor-guide " + arguments + " 2>&1";
  ToolRun result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

const char* const kGuide =
    "<tv><channel id='a'><display-name>Alpha</display-name></channel>"
    "<programme channel='a' start='20250101110000 +0000' stop='20250101130000 +0000'><title>Now</title></programme>"
    "<programme channel='a' start='20250101130000 +0000' stop='20250101140000 +0000'><title>Next</title></programme>"
    "</tv>";

TEST(QuillmoorGuideTool, AnswersEachCommandAsOneLineOfJson) {
  testing::TempFile guide(kGuide);
  ToolRun r = run("--at '20250101120000 +0000' " + guide.url() +
              " count page 0 page -1 search alp search zzz channel a channel b now a now b");
  EXPECT_EQ(r.status, 0);
  const std::string summary =
      R"([{"id":"a","display_name":"Alpha","icon":"","programmes":[{"stop":"20250101130000 +0000","title":"Now","channel":"a","desc":null,"start":"20250101110000 +0000"},{"stop":"20250101140000 +0000","title":"Next","channel":"a","desc":null,"start":"20250101130000 +0000"}]}])";
  EXPECT_EQ(r.output,
            "start response: 2025-01-01 12:00:00 +0000\n"
            "1\n" + summary + "\n[]\n" + summary + "\n[]\n" +
            R"({"id":"a","display_name":"Alpha","icon":null,"programmes":[{"stop":"20250101130000 +0000","title":"Now","channel":"a","desc":null,"start":"20250101110000 +0000"},{"stop":"20250101140000 +0000","title":"Next","channel":"a","desc":null,"start":"20250101130000 +0000"}]})"
            "\nnull\n"
            R"({"stop":"20250101130000 +0000","title":"Now","channel":"a","desc":null,"start":"20250101110000 +0000"})"
            "\nnull\n");
}

TEST(QuillmoorGuideTool, ReportsBadUsageAndFailedLoads) {
  testing::TempFile broken("<tv><channel/></tv>");
  const std::pair<std::string, int> cases[] = {
      {"", 2},
      {"--at yesterday file:///x count", 2},
      {"file:///x frobnicate", 2},
      {"file:///x page", 2},
      {"file:///x page two", 2},
      {"'' count", 2},
      {"file:///nonexistent.xml count", 1},
      {broken.url() + " count", 1},
  };
  for (const auto& [arguments, status] : cases) {
    SCOPED_TRACE(arguments);
    ToolRun r = run(arguments);
    EXPECT_EQ(r.status, status) << r.output;
    EXPECT_FALSE(r.output.empty());
  }
  EXPECT_NE(run(broken.url() + " count").output.find("has no display-name child"), std::string::npos);
  // A text that names no guide is refused before any load.
  EXPECT_EQ(run("'' count").output, "quillmoor-guide: an empty text names no guide\n");
}

}  // namespace
}  // namespace quillmoor
