// Both programs on gzip guides of a few kilobytes that inflate to far more than the memory budget
// (tests/support/bomb_body.h), as a user runs them: each ends as a guide that could not be read,
// status 1, with the load's line naming the budget or the token limit passed; never an abort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/bomb_body.h"
#include "tests/support/compression.h"
#include "tests/support/temp_file.h"

namespace quillmoor::tools {
namespace {

using app::testing::kGuideTool;
using app::testing::kQuillmoor;
using app::testing::ProgramRun;
using app::testing::runProgram;
using quillmoor::testing::BombShape;

constexpr uint64_t kMiB = 1 << 20;

TEST(BombRun, BothProgramsEndEachShapeAsAGuideThatCouldNotBeRead) {
  const std::string overBudget =
      "the guide needs more memory than the budget of 4 MiB for its records";
  struct Case {
    BombShape shape;
    uint64_t inflatedBytes;
    std::string budget;
    std::string line;  // the load's line
  };
  const Case cases[] = {
      // 64 MiB of XML against a budget of 4 MiB.
      {BombShape::kDescription, 64 * kMiB, "4M", overBudget},
      {BombShape::kProgrammes, 64 * kMiB, "4M", overBudget},
      {BombShape::kComment, 64 * kMiB, "4M", overBudget},
      {BombShape::kAttributeValue, 64 * kMiB, "4M", overBudget},
      {BombShape::kProcessingInstruction, 64 * kMiB, "4M", overBudget},
      // expat holds none of a CDATA section: its limit comes first.
      {BombShape::kCdataSection, 64 * kMiB, "4M",
       "a CDATA section longer than the limit of 4 MiB at line 4, column 96"},
      // Under a larger budget one token meets the token limit of 64 MiB first.
      {BombShape::kComment, 65 * kMiB, "256M",
       "a comment longer than the limit of 64 MiB at line 4, column 96"},
      {BombShape::kAttributeValue, 65 * kMiB, "256M",
       "a start tag longer than the limit of 64 MiB at line 4, column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(testing::bombName(c.shape)) + " under " + c.budget);
    const testing::TempFile guide(
        testing::gzipCompress(testing::bombBody(c.shape, c.inflatedBytes)), ".xml.gz");

    const ProgramRun tool =
        runProgram({kGuideTool, "--memory-budget", c.budget, guide.path(), "count"});
    EXPECT_EQ(tool.status, 1) << tool.err;
    EXPECT_EQ(tool.out, "");
    EXPECT_EQ(tool.err.substr(tool.err.find('\n') + 1),
              c.line + "\nquillmoor-guide: the guide could not be read\n")
        << tool.err;

    const ProgramRun viewer = runProgram({kQuillmoor, "--memory-budget", c.budget, guide.url()});
    EXPECT_EQ(viewer.status, 1) << viewer.err;
    EXPECT_EQ(viewer.out, "");
    // The load's own line, then the viewer's, which repeats it.
    EXPECT_NE(viewer.err.find("\n" + c.line + "\nquillmoor: the guide at " + guide.url() +
                              " could not be loaded: " + c.line + "\n"),
              std::string::npos)
        << viewer.err;
  }
}

}  // namespace
}  // namespace quillmoor::tools
