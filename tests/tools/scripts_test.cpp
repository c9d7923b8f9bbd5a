// The scripts in scripts/ as a user meets them. Stand-ins for the commands they run (cmake, ctest,
// apt-get, ...) come first on PATH and note every call, so a test sees what work a script did.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/tools/guide_fixtures.h"

namespace quillmoor::tools {
namespace {

using app::testing::ProgramRun;
using app::testing::runProgram;
using testing::TempFolder;

const std::string kScripts = QUILLMOOR_SOURCE_DIR "/scripts/";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A folder of stand-in commands, each noting its name and arguments in calls().
class StandIns {
 public:
  StandIns() {
    for (const char* name : {"cmake", "ctest", "ninja", "apt-get", "apt-cache", "sudo",
                             "dpkg-query", "gnuplot", "taskset"}) {
      // dpkg-query answers that every package is installed.
      const std::string answer =
          std::string(name) == "dpkg-query" ? "printf 'install ok installed'\n" : "";
      add(name, "echo \"" + std::string(name) + " $*\" >>'" + log().string() + "'\n" + answer);
    }
  }

  // A stand-in `name` running `body` (sh).
  void add(const std::string& name, const std::string& body) {
    const std::filesystem::path file = folder_.path() / name;
    std::ofstream(file) << "#!/bin/sh\n" << body;
    chmod(file.c_str(), 0755);
  }

  // `script` with `arguments`, the stand-ins first on PATH and `environment` (NAME=VALUE) added.
  ProgramRun run(const std::string& script, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> command{"/usr/bin/env",
                                     "PATH=" + folder_.path().string() + ":/usr/bin:/bin",
                                     "QUILLMOOR_BUILD_LOCK=" + (folder_.path() / "lock").string()};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(kScripts + script);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command);
  }

  std::string calls() const {
    std::ifstream file(log());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::filesystem::path path() const { return folder_.path(); }

 private:
  std::filesystem::path log() const { return folder_.path() / "calls.log"; }
  TempFolder folder_;
};

const char* const kEveryScript[] = {"bench", "build",        "fuzz", "run",
                                    "setup", "stress-tests", "test"};

// --help and -h print the usage on standard output and succeed, setting up, building, testing or
// fuzzing nothing.
TEST(Scripts, AnswerHelpWithTheirUsageAndDoNoWork) {
  StandIns standIns;
  for (const char* script : kEveryScript) {
    for (const char* option : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(script) + " " + option);
      ProgramRun run = standIns.run(script, {option}, {"QUILLMOOR_BUILD_DIR=" QUILLMOOR_BUILD_DIR});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(contains(run.out, std::string("scripts/") + script)) << run.out;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(standIns.calls(), "");
    }
  }
}

// Wrong usage is status 2 with a line that names the script, before any work.
TEST(Scripts, RefuseWrongUsageWithStatus2) {
  struct Case {
    const char* script;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"build", {"--bogus"}, "scripts/build: the first argument is the build folder, not --bogus"},
      {"fuzz", {"--bogus"}, "scripts/fuzz: the first argument is the seconds for each target"},
      {"fuzz", {"0"}, "scripts/fuzz: the first argument is the seconds for each target, not 0"},
      {"fuzz", {"10", "no_such"}, "scripts/fuzz: unknown target no_such"},
      {"setup", {"now"}, "scripts/setup: it takes no arguments, not now"},
      {"stress-tests", {"--runs"}, "scripts/stress-tests: --runs needs a number"},
      {"stress-tests", {"--hogs", "many"}, "scripts/stress-tests: --hogs takes a number, not many"},
      {"stress-tests", {"--bogus"}, "scripts/stress-tests: unknown option --bogus"},
      {"bench", {"--data"}, "scripts/bench: --data needs a value"},
      {"bench", {"--bogus"}, "scripts/bench: unknown option --bogus"},
      {"run", {"--guide", ""}, "scripts/run: --guide needs a guide URL or path"},
      {"run", {"--", "--device"}, "scripts/run: quillmoor's option --device needs its value"},
      {"run", {"--bogus"}, "scripts/run: unknown argument --bogus (see scripts/run --help)\n"},
      {"test", {"--bogus"}, "scripts/test: unknown argument --bogus (see scripts/test --help)\n"},
      {"test", {"-R"}, "scripts/test: -R needs a value"},
  };
  StandIns standIns;
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.script) + " " + each.arguments.front());
    ProgramRun run = standIns.run(each.script, each.arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, each.message)) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(standIns.calls(), "");
  }
}

// scripts/run keeps its own list of quillmoor's options that take a value, to refuse one given
// last after -- before any work (it would take the guide's "--" for its value): the list holds
// every such option that quillmoor --help names.
TEST(Scripts, RunRefusesEveryOptionOfTheViewerThatLacksItsValue) {
  const ProgramRun help = runProgram({QUILLMOOR_BIN_DIR "/quillmoor", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  std::vector<std::string> takingValue;
  std::istringstream lines(help.out);
  std::string line;
  while (std::getline(lines, line) && line != "options:") {
  }
  const std::regex optionWithValue("  (--[a-z-]+) [A-Z][A-Z=\\[\\]]*( .*)?");
  std::smatch match;
  while (std::getline(lines, line) && !line.empty()) {
    if (std::regex_match(line, match, optionWithValue)) takingValue.push_back(match[1]);
  }
  ASSERT_GE(takingValue.size(), 4u) << help.out;
  StandIns standIns;
  for (const std::string& option : takingValue) {
    SCOPED_TRACE(option);
    ProgramRun run = standIns.run("run", {"--", option});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, "scripts/run: quillmoor's option " + option + " needs its value"))
        << run.err;
    EXPECT_EQ(standIns.calls(), "");
  }
}

// The first scripts/run builds for minutes: it says so, and the build's progress shows on
// standard error while standard output stays the viewer's. A later run that builds nothing says
// nothing about it.
TEST(Scripts, TheFirstRunShowsTheBuildsProgress) {
  StandIns standIns;
  const std::filesystem::path build = standIns.path() / "build";
  // cmake --build makes a viewer that names its arguments and a generator that writes its -o.
  standIns.add("cmake",
               "[ \"$1\" = --build ] || exit 0\n"
               "mkdir -p \"$2\"; echo \"$*\" >\"$2/build-arguments\"\n"
               "echo '[1/2] Building CXX object app/CMakeFiles/quillmoor.dir/main.cpp.o'\n"
               "echo '[2/2] Linking CXX executable bin/quillmoor'\n"
               "mkdir -p \"$2/bin\"\n"
               "printf '#!/bin/sh\\necho the viewer on \"$*\"\\n' >\"$2/bin/quillmoor\"\n"
               "printf '#!/bin/sh\\nfor a; do o=$a; done; : >\"$o\"\\n' "
               ">\"$2/bin/quillmoor-guide-gen\"\n"
               "chmod +x \"$2/bin/quillmoor\" \"$2/bin/quillmoor-guide-gen\"\n");
  const std::vector<std::string> environment{"QUILLMOOR_BUILD_DIR=" + build.string()};
  ProgramRun first = standIns.run("run", {"--guide", "my guide.xml"}, environment);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(contains(first.err, "scripts/run: building into " + build.string() +
                                      " (a first build takes some minutes)\n"))
      << first.err;
  EXPECT_TRUE(contains(first.err, "[1/2] Building CXX object")) << first.err;
  EXPECT_EQ(first.out, "the viewer on -- my guide.xml\n");

  // It builds the programs it runs, not the tests and benchmarks.
  std::stringstream built;
  built << std::ifstream(build / "build-arguments").rdbuf();
  EXPECT_TRUE(contains(built.str(),
                       "--target quillmoor --target quillmoor-guide --target "
                       "quillmoor-guide-gen\n"))
      << built.str();

  ProgramRun again = standIns.run("run", {"--guide", "my guide.xml"}, environment);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(contains(again.err, "building into")) << again.err;
  EXPECT_EQ(again.out, first.out);
}

// The tests' selection goes to ctest, which fails when it matches no test.
TEST(Scripts, TestPassesItsSelectionAndRefusesAnEmptyOne) {
  StandIns standIns;
  ProgramRun run =
      standIns.run("test", {"-R", "NoSuch"}, {"QUILLMOOR_BUILD_DIR=" + standIns.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(standIns.calls(), "--no-tests=error --parallel")) << standIns.calls();
  EXPECT_TRUE(contains(standIns.calls(), " -R NoSuch\n")) << standIns.calls();
}

}  // namespace
}  // namespace quillmoor::tools
