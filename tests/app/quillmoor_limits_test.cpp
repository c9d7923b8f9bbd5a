// quillmoor under an address-space limit (ulimit -v, set by prlimit as a user's shell sets it): the
// script engine reserves its space when it starts, so a limit too low for it ends the run with one
// line that says how much it needs, and the limit that line names lets the viewer run: a small
// guide is shown, and a guide that never ends stops at the budget the engine's reservations leave.
// A sanitizer reserves far more than any such limit, so this does not run under one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/app/program_run.h"
#include "tests/support/generated_body.h"
#include "tests/support/test_http_server.h"

namespace quillmoor::app {
namespace {

using testing::kQuillmoor;
using testing::ProgramRun;
using testing::runProgram;

TEST(QuillmoorLimits, ALimitTheScriptEngineCannotStartUnderIsOneLineThatNamesTheLimitItNeeds) {
  const std::filesystem::path guide =
      std::filesystem::temp_directory_path() / ("quillmoor-limits-" + std::to_string(getpid()));
  {
    std::ofstream file(guide);
    file << "<tv>";
    for (int c = 0; c < 20; ++c) {
      file << "<channel id='c" << c << "'><display-name>C" << c << "</display-name></channel>";
    }
    for (int c = 0; c < 20; ++c) {
      file << "<programme channel='c" << c << "' start='20990101100000 +0000' "
           << "stop='20990101110000 +0000'><title>T</title></programme>";
    }
    file << "</tv>";
  }
  const auto underLimit = [&](uint64_t bytes) {
    return runProgram(
        {"/usr/bin/prlimit", "--as=" + std::to_string(bytes), kQuillmoor, guide.string()});
  };

  const ProgramRun refused = underLimit(uint64_t{2} << 30);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_EQ(refused.out, "");
  const std::regex line(
      "quillmoor: the script engine needs [0-9.]+ GiB of address space beside the program's "
      "own, [0-9.]+ GiB in all, and the limit is 2\\.0 GiB: ulimit -v ([0-9]+) or more lets it "
      "run\n");
  std::smatch said;
  ASSERT_TRUE(std::regex_match(refused.err, said, line)) << refused.err;

  // The limit named, given in KiB as ulimit -v takes it, is enough.
  const ProgramRun shown = underLimit(std::stoull(said[1]) * 1024);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("20 channels, 1 page of 20"), std::string::npos) << shown.out;
  std::filesystem::remove(guide);

  quillmoor::testing::GeneratedBody body =
      quillmoor::testing::endlessGuide("20990101110000 +0000", "20990101130000 +0000");
  quillmoor::testing::TestHttpServer server;
  server.serve("/endless.xml", {.generated = body});
  const ProgramRun endless =
      runProgram({"/usr/bin/prlimit", "--as=" + std::to_string(std::stoull(said[1]) * 1024),
                  kQuillmoor, "--no-cache", server.url("/endless.xml")});
  ASSERT_LT(endless.status, 128) << "ended by signal " << endless.status - 128 << "\n"
                                 << endless.err;
  EXPECT_EQ(endless.status, 1) << endless.err;
  // The budget is what the engine leaves, well under the 600 MiB or so beside it, not three
  // quarters of the whole limit.
  EXPECT_TRUE(std::regex_search(
      endless.err,
      std::regex("could not be loaded: the guide needs more memory than the budget of [0-9.]+ "
                 "MiB for its records\n")))
      << endless.err;
}

}  // namespace
}  // namespace quillmoor::app
