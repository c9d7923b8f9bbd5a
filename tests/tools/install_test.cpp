// The install rules and scripts/run's help, run as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/program_run.h"
#include "tests/tools/guide_fixtures.h"

namespace quillmoor::tools {
namespace {

using app::testing::kQuillmoor;
using app::testing::ProgramRun;
using app::testing::runProgram;
using testing::guideText;
using testing::TempFolder;

// Installed into a fresh prefix, the programs run from there and the viewer finds its resources
// without being told where they are.
TEST(Install, InstalledProgramsRunAndFindTheirResources) {
  TempFolder prefix;
  ProgramRun install = runProgram(
      {QUILLMOOR_CMAKE, "--install", QUILLMOOR_BUILD_DIR, "--prefix", prefix.path().string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::filesystem::path bin = prefix.path() / "bin";
  for (const char* file : {"bin/quillmoor", "bin/quillmoor-guide", "share/quillmoor/main.jsbundle",
                           "share/quillmoor/LaunchScreen.layout", "share/quillmoor/usage.txt"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix.path() / file)) << file;
  }
  // Stripped: smaller than the build's own programs, which carry their debug information.
  for (const char* program : {"quillmoor", "quillmoor-guide"}) {
    EXPECT_LT(
        std::filesystem::file_size(bin / program),
        std::filesystem::file_size(std::filesystem::path(QUILLMOOR_BUILD_DIR) / "bin" / program))
        << program;
  }

  TempFolder guides;
  const std::string guide = guides.write("guide.xml", guideText(3)).string();
  ProgramRun viewer = runProgram({(bin / "quillmoor").string(), guide});
  EXPECT_EQ(viewer.status, 0) << viewer.err;
  EXPECT_NE(viewer.out.find("3 channels, 1 page of 20"), std::string::npos) << viewer.out;
  EXPECT_EQ(viewer.err.find("AppDelegate: no launch screen"), std::string::npos) << viewer.err;

  ProgramRun help = runProgram({(bin / "quillmoor").string(), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("The application's own arguments"), std::string::npos)
      << "usage.txt from the installed resources: " << help.out;

  ProgramRun tool = runProgram({(bin / "quillmoor-guide").string(), guide, "count"});
  EXPECT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.out, "3\n");
}

// scripts/run --help prints its own usage, then quillmoor's, and succeeds. QUILLMOOR_NO_BUILD
// keeps it from setting up and building again while the tests run.
TEST(RunScript, HelpPrintsItsUsageThenTheProgramsAndSucceeds) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    ProgramRun run = runProgram({"/usr/bin/env", "QUILLMOOR_NO_BUILD=1",
                                 "QUILLMOOR_BUILD_DIR=" QUILLMOOR_BUILD_DIR,
                                 QUILLMOOR_SOURCE_DIR "/scripts/run", option});
    EXPECT_EQ(run.status, 0) << run.err;
    size_t own = run.out.find("usage: scripts/run [--guide GUIDE]");
    size_t program = run.out.find("usage: quillmoor [OPTION...]");
    EXPECT_NE(own, std::string::npos) << run.out;
    EXPECT_NE(program, std::string::npos) << run.out;
    EXPECT_LT(own, program) << run.out;
  }
  ProgramRun wrong = runProgram({"/usr/bin/env", "QUILLMOOR_NO_BUILD=1",
                                 "QUILLMOOR_BUILD_DIR=" QUILLMOOR_BUILD_DIR,
                                 QUILLMOOR_SOURCE_DIR "/scripts/run", "--guide"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "scripts/run: --guide needs a guide URL or path (see scripts/run --help)\n");
}

}  // namespace
}  // namespace quillmoor::tools
