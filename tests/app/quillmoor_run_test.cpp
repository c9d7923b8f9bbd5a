// quillmoor, the program a user starts, run as the README's run command runs it: on a guide
// generated around the current time, with the default viewer script from its resources.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/net/url.h"
#include "tests/app/program_run.h"
#include "tests/support/test_http_server.h"

namespace quillmoor::app {
namespace {

using testing::kGuideTool;
using testing::kQuillmoor;
using testing::ProgramRun;
using testing::RunningProgram;
using testing::runProgram;

std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class QuillmoorRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmoor-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = new std::filesystem::path(pattern);
    guidePath_ = new std::string((*folder_ / "guide with space.xml.gz").string());
    ProgramRun generated =
        runProgram({QUILLMOOR_GUIDE_GEN, "--channels", "45", "--days", "2", "--now",
                    std::to_string(std::time(nullptr)), "--quiet", "-o", *guidePath_});
    ASSERT_EQ(generated.status, 0) << generated.err;
  }
  static void TearDownTestSuite() {
    if (folder_) std::filesystem::remove_all(*folder_);
    delete folder_;
    delete guidePath_;
    folder_ = nullptr;
    guidePath_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(guidePath_, nullptr) << "the test's guide could not be made"; }
  static std::string guideUrl() { return fileUrlFromPath(*guidePath_); }

  static inline std::filesystem::path* folder_ = nullptr;
  static inline std::string* guidePath_ = nullptr;
};

TEST_F(QuillmoorRun, ShowsTheCountThePageWithWhatIsOnAirAndASearch) {
  ProgramRun run = runProgram({kQuillmoor, guideUrl()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The viewer's line and the load's one diagnostic line go to standard error, beside the screen.
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("quillmoor: loading the guide at [^\n]*\nstart response: [^\n]*\n")))
      << run.err;
  const std::string& screen = run.out;
  EXPECT_NE(screen.find("quillmoor guide  " + guideUrl()), std::string::npos) << screen;
  EXPECT_NE(screen.find("45 channels, 3 pages of 20"), std::string::npos) << screen;

  // Page 0 is the guide module's page 0, channel for channel, each with two programmes.
  ProgramRun tool = runProgram({kGuideTool, guideUrl(), "page", "0"});
  ASSERT_EQ(tool.status, 0) << tool.out << tool.err;
  std::vector<std::string> expected =
      matches(tool.out, std::regex(R"re("display_name":"([^"]*)")re"));
  ASSERT_EQ(expected.size(), 20u) << tool.out;
  std::vector<std::string> shown = matches(screen, std::regex(R"(\n +\d+  (.+)  \()"));
  EXPECT_EQ(shown, expected) << screen;
  const size_t onAir = occurrences(screen, "\n       on air ");
  const size_t next = occurrences(screen, "\n       next   ");
  const size_t later = occurrences(screen, "\n       later  ");
  // Each channel: on air and next, or (nothing on air) next and later.
  EXPECT_EQ(next, 20u) << screen;
  EXPECT_EQ(onAir + later, 20u) << screen;
  EXPECT_GT(onAir, 10u) << "a guide made around now has most channels on air\n" << screen;
  EXPECT_NE(screen.find("\nsearch \"news\": "), std::string::npos) << screen;
}

// An http guide is kept between runs (the server is asked whether it changed, with its ETag),
// unless --no-cache says neither to read nor to write the cache.
TEST_F(QuillmoorRun, KeepsAnHttpGuideBetweenRunsUnlessToldNotTo) {
  std::ifstream file(*guidePath_, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  quillmoor::testing::TestHttpServer server;
  server.serve("/guide.xml.gz", {.body = bytes.str(), .etag = "\"g\""});
  const std::string url = server.url("/guide.xml.gz");
  const std::filesystem::path cache =
      std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "quillmoor";
  struct Run {
    std::vector<std::string> options;
    bool conditional;
  };
  const Run runs[] = {{{"--no-cache"}, false}, {{}, false}, {{}, true}, {{"--no-cache"}, false}};
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    std::vector<std::string> command{kQuillmoor};
    command.insert(command.end(), runs[i].options.begin(), runs[i].options.end());
    command.push_back(url);
    ProgramRun run = runProgram(command);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("45 channels, 3 pages of 20"), std::string::npos) << run.out;
    if (i == 0) {
      EXPECT_FALSE(std::filesystem::exists(cache));
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_EQ(requests[i].header("If-None-Match").has_value(), runs[i].conditional);
  }
}

TEST_F(QuillmoorRun, AnswersTheSearchItIsGiven) {
  ProgramRun run = runProgram({kQuillmoor, guideUrl(), "--search", "Music"});
  ASSERT_EQ(run.status, 0) << run.err;
  ProgramRun tool = runProgram({kGuideTool, guideUrl(), "search", "Music"});
  const size_t found = matches(tool.out, std::regex(R"re("display_name":"([^"]*)")re")).size();
  ASSERT_GT(found, 0u) << tool.out;
  EXPECT_NE(run.out.find("search \"Music\": " + std::to_string(found) + " channel"),
            std::string::npos)
      << run.out;
}

TEST_F(QuillmoorRun, OpenedLinksThatNameAGuideShowIt) {
  std::string escaped;
  for (char c : guideUrl()) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') {
      escaped.push_back(c);
    } else {
      escaped += {'%', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
    }
  }
  ProgramRun run =
      runProgram({kQuillmoor, "--open", "quillmoor://guide?url=" + escaped, "--open",
                  "mailto:someone@example.org", "--activity",
                  "quillmoor.activity.watching=" + guideUrl(), "--browse", guideUrl()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Links give the guides, so no guide is missing.
  EXPECT_EQ(run.err.find("no guide URL given"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("quillmoor: opened link mailto:someone@example.org names no guide\n"),
            std::string::npos)
      << run.err;
  // The named guide and the web page; the other activity sends nothing.
  EXPECT_EQ(occurrences(run.out, "45 channels, 3 pages of 20"), 2u) << run.out;
}

TEST_F(QuillmoorRun, KeepsRunningAndOpensEachLineOfInput) {
  RunningProgram program({kQuillmoor, "--keep-running", "--device", "pad"});
  program.write(guideUrl() + "\n");
  ASSERT_TRUE(program.waitForOutput("45 channels", std::chrono::seconds(30))) << program.out();
  ASSERT_TRUE(program.waitForOutput("\nsearch \"news\"", std::chrono::seconds(30)));
  EXPECT_TRUE(program.running());
  ProgramRun ended = program.stop(SIGTERM);
  EXPECT_EQ(ended.status, 128 + SIGTERM);
}

// The end of standard input ends --keep-running once the script is idle: after the guide a line
// opened was shown, and at once when there was nothing to do.
TEST_F(QuillmoorRun, KeepRunningEndsAtTheEndOfInput) {
  RunningProgram program({kQuillmoor, "--keep-running"});
  program.write(guideUrl() + "\n");
  program.closeInput();
  ASSERT_TRUE(program.waitForEnd(std::chrono::seconds(60))) << program.out();
  ProgramRun ended = program.stop(0);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_NE(ended.out.find("45 channels"), std::string::npos) << ended.out;
  EXPECT_NE(ended.out.find("\nsearch \"news\""), std::string::npos) << ended.out;

  RunningProgram idle({kQuillmoor, "--keep-running"});
  idle.closeInput();
  ASSERT_TRUE(idle.waitForEnd(std::chrono::seconds(60))) << idle.out();
  ProgramRun done = idle.stop(0);
  EXPECT_EQ(done.status, 0) << done.err;
  // Links were to come, so no guide was missing: nothing to say.
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "");
}

// A link that cannot be loaded is reported and the next one is served; the run then ends with
// status 1, since a guide could not be shown.
TEST_F(QuillmoorRun, KeepRunningReportsALinkThatFailsAndServesTheNext) {
  RunningProgram program({kQuillmoor, "--keep-running"});
  program.write("http://127.0.0.1:9/guide.xml\n" + guideUrl() + "\n");
  program.closeInput();
  ASSERT_TRUE(program.waitForEnd(std::chrono::seconds(60))) << program.out();
  ProgramRun ended = program.stop(0);
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_NE(ended.err.find("quillmoor: the guide at http://127.0.0.1:9/guide.xml could not be "
                           "loaded: Error: Couldn't connect to server"),
            std::string::npos)
      << ended.err;
  EXPECT_NE(ended.out.find("45 channels"), std::string::npos) << ended.out;
}

// --refresh keeps a --keep-running screen current: the guide on show is asked for again every
// MINUTES (a minute made short here), as a conditional request the cache answers after a 304, and
// shown again. While the server is down it stays on show from its kept copy, or (--max-stale 0)
// the failed load is told, the run ends with status 1, and the next refresh shows it again. The
// end of input ends the run, the timer with it.
TEST_F(QuillmoorRun, RefreshShowsTheGuideAgainUntilTheEndOfInput) {
  std::ifstream file(*guidePath_, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const quillmoor::testing::Response guide{.body = bytes.str(), .etag = "\"r\""};
  struct Case {
    std::vector<std::string> options;
    std::string whileDown;  // on standard output or error while the server is down
    int status;
  };
  const Case cases[] = {
      {{}, "from the copy kept ", 0},
      {{"--max-stale", "0"}, "could not be loaded: ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whileDown);
    quillmoor::testing::TestHttpServer server;
    server.serve("/guide.xml.gz", guide);
    std::vector<std::string> command{"/usr/bin/env", "QUILLMOOR_TEST_MINUTE_MS=30", kQuillmoor};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.push_back("--keep-running");
    for (const std::string& arg :
         {server.url("/guide.xml.gz"), std::string("--refresh"), std::string("1")}) {
      command.push_back(arg);
    }
    RunningProgram program(command);
    ASSERT_TRUE(server.waitForRequests("/guide.xml.gz", 3)) << program.out();
    server.serve("/guide.xml.gz", quillmoor::testing::unavailablePage());
    ASSERT_TRUE(server.waitForRequests("/guide.xml.gz", 5)) << program.out();
    server.serve("/guide.xml.gz", guide);
    ASSERT_TRUE(server.waitForRequests("/guide.xml.gz", 8)) << program.out();
    program.closeInput();
    ASSERT_TRUE(program.waitForEnd(std::chrono::seconds(60))) << program.out();
    ProgramRun ended = program.stop(0);
    EXPECT_EQ(ended.status, c.status) << ended.err;
    const auto requests = server.requests();
    for (size_t i = 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].header("If-None-Match"), "\"r\"") << "request " << i;
    }
    // Requests 1 to 3 and the ones after the server came back were each shown before the next.
    EXPECT_GE(occurrences(ended.out, "45 channels, 3 pages of 20"), 4u) << ended.out;
    EXPECT_NE((ended.out + ended.err).find(c.whileDown), std::string::npos)
        << ended.out << ended.err;
  }
}

// A diagnostic line is written whole, whatever it holds: a line of input that is no URL comes back
// with its NUL and its newline.
TEST(QuillmoorProgram, DiagnosticLinesKeepEveryByte) {
  RunningProgram program({kQuillmoor, "--keep-running"});
  program.write(std::string("no\0url here\n", 12));
  program.closeInput();
  ASSERT_TRUE(program.waitForEnd(std::chrono::seconds(60))) << program.out();
  ProgramRun ended = program.stop(0);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err, std::string("quillmoor: not a URL: no\0url here\n", 34));
}

// A run that takes no commands and cannot show its guide ends with status 1, the reason on standard
// error after the load's own line, and nothing on standard output: for each way a load can fail.
TEST(QuillmoorProgram, AGuideThatCannotBeShownEndsTheRunWithStatus1AndSaysWhy) {
  std::string folder =
      (std::filesystem::temp_directory_path() / "quillmoor-failed-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::filesystem::path dir(folder);
  std::ofstream(dir / "broken.xml") << "<tv><channel id='a'>";
  // A guide whose records need more than the memory budget the program was given.
  {
    std::ofstream big(dir / "big.xml");
    big << "<tv><channel id='a'><display-name>A</display-name></channel>";
    for (int i = 0; i < 50000; ++i) {
      big << "<programme channel='a' start='20990101000000 +0000' stop='20990101010000 +0000'>"
             "<title>Later</title></programme>";
    }
    big << "</tv>";
  }
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;   // the guide as the viewer names it
    std::string reason;  // the load's line, which the viewer's repeats
  };
  const Case cases[] = {
      // Transfer errors, which the guide module answers nobody.
      {{"file:///no/such/guide.xml"}, "file:///no/such/guide.xml", "Error: "},
      {{"http://127.0.0.1:9/guide.xml"},
       "http://127.0.0.1:9/guide.xml",
       "Error: Couldn't connect to server"},
      // A document that cannot be read, and one over the budget: answered (null, "error").
      {{(dir / "broken.xml").string()}, (dir / "broken.xml").string(), "line 1"},
      {{"--memory-budget", "1M", (dir / "big.xml").string()},
       (dir / "big.xml").string(),
       "the guide needs more memory than the budget of 1 MiB for its records"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.arguments.back());
    std::vector<std::string> command{kQuillmoor};
    command.insert(command.end(), each.arguments.begin(), each.arguments.end());
    ProgramRun run = runProgram(command);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string said = "\nquillmoor: the guide at " + each.shown + " could not be loaded: ";
    const size_t at = run.err.find(said);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_NE(run.err.find(each.reason, at), std::string::npos) << run.err;
    // The load's own line came first, with the same reason.
    EXPECT_NE(run.err.rfind(each.reason, at), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("start response: "), run.err.find('\n') + 1) << run.err;
  }
  std::filesystem::remove_all(dir);
}

// "-" reads the guide from standard input; standard input that carries links cannot be it.
TEST(QuillmoorProgram, ReadsAGuideFromStandardInput) {
  std::string guide = "<tv><channel id='a'><display-name>Piped</display-name></channel>";
  for (const char* start : {"20990101100000 +0000", "20990101110000 +0000"}) {
    guide += std::string("<programme channel='a' start='") + start +
             "' stop='20990101120000 +0000'><title>T</title></programme>";
  }
  guide += "</tv>";
  ProgramRun run = runProgram({kQuillmoor, "-"}, guide);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("quillmoor guide  standard input\n1 channel, 1 page of 20"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  1  Piped  (a)\n"), std::string::npos) << run.out;

  ProgramRun links = runProgram({kQuillmoor, "--keep-running", "-"}, guide);
  EXPECT_EQ(links.status, 2);
  EXPECT_EQ(links.err,
            "quillmoor: --keep-running reads links from standard input, so the argument - cannot "
            "read it (see quillmoor --help)\n");
}

// A signal during a read of standard input leaves nothing in the temporary folder, in either
// program: the copy has no name there while it is written.
TEST(QuillmoorProgram, LeavesNoCopyOfStandardInputWhenASignalEndsTheRead) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillmoor-stdin-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::string tmpdir = "TMPDIR=" + folder.string();
  for (const std::string& program : {kQuillmoor, kGuideTool}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(program + " " + strsignal(signal));
      std::vector<std::string> command{"/usr/bin/env", tmpdir, program, "-"};
      if (program == kGuideTool) command.push_back("count");
      RunningProgram run(command);
      run.write("<tv><channel id='a'><display-name>Half");
      // The copy is open once one of the program's descriptors leads into the folder.
      const std::string fds = "/proc/" + std::to_string(run.pid()) + "/fd";
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      bool open = false;
      while (!open && std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
          const std::string target = std::filesystem::read_symlink(fd, error).string();
          open = open || target.starts_with(folder.string() + "/");
        }
        if (!open) usleep(10'000);
      }
      ASSERT_TRUE(open) << "standard input was never copied";
      const ProgramRun ended = run.stop(signal);
      EXPECT_NE(ended.status, 0) << ended.err;
      EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
  }
  std::filesystem::remove_all(folder);
}

// Standard output that cannot take what a program writes, full or closed, ends the run with status
// 1 and one line saying so, in either program, for a screen, an answer or the usage.
TEST(QuillmoorProgram, FailsWhenStandardOutputCannotBeWritten) {
  const std::string guide =
      "<tv><channel id='a'><display-name>Piped</display-name></channel><programme channel='a' "
      "start='20990101100000 +0000' stop='20990101120000 +0000'><title>T</title></programme></tv>";
  struct Output {
    std::string redirection;
    std::string reason;
  };
  const Output outputs[] = {{">/dev/full", ": No space left on device\n"},
                            {">&-", ": it is closed\n"}};
  const std::vector<std::string> commands[] = {{kQuillmoor, "-"},
                                               {kQuillmoor, "--help"},
                                               {kGuideTool, "-", "page", "0"},
                                               {kGuideTool, "--help"}};
  for (const Output& output : outputs) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[0] + " " + command[1] + " " + output.redirection);
      std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$0\" \"$@\" " + output.redirection};
      shell.insert(shell.end(), command.begin(), command.end());
      const ProgramRun run = runProgram(shell, guide);
      EXPECT_EQ(run.status, 1) << run.err;
      const std::string name = std::filesystem::path(command[0]).filename().string();
      const std::string line = name + ": standard output could not be written" + output.reason;
      ASSERT_GE(run.err.size(), line.size()) << run.err;
      EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << run.err;
      EXPECT_EQ(run.err.find("could not be written"), run.err.rfind("could not be written"));
    }
  }
}

// The options both programs take for the guide are listed by both, with the same words.
TEST(QuillmoorProgram, BothProgramsListTheGuideOptionsAlike) {
  const std::string viewer = runProgram({kQuillmoor, "--help"}).out;
  const std::string tool = runProgram({kGuideTool, "--help"}).out;
  const std::pair<std::string, std::string> rows[] = {
      {"--at TIME", "pin the clock, e.g. \"20250101120000 +0000\""},
      {"--memory-budget SIZE", "the most memory a load may hold while it reads"},
      {"--no-cache", "neither read nor write the HTTP cache"},
      {"--max-stale DURATION", "when the guide's server cannot be reached or fails (5xx)"},
  };
  for (const auto& [synopsis, help] : rows) {
    for (const std::string& usage : {viewer, tool}) {
      const size_t row = usage.find("\n  " + synopsis + " ");
      ASSERT_NE(row, std::string::npos) << synopsis << "\n" << usage;
      const size_t words = usage.find_first_not_of(' ', row + 3 + synopsis.size());
      EXPECT_EQ(usage.compare(words, help.size(), help), 0) << synopsis << "\n" << usage;
    }
  }
}

// Wrong usage, of the launcher's options or of the viewer's arguments, is status 2 with a message
// and no stack trace; a bundle that cannot be read is status 1.
TEST(QuillmoorProgram, RefusesWrongUsage) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--device", "watch"}, 2, "quillmoor: --device takes phone, pad, mac or silent"},
      {{"--open", "two words"}, 2, "is not a URL"},
      // A URL that is refused is shown with its account hidden.
      {{"--open", "http://alice:pw1@h/a b?password=Sekrit9"},
       2,
       "quillmoor: --open: \"http://alice:***@h/a b?password=***\" is not a URL (see quillmoor "
       "--help)\n"},
      {{"--frobnicate"}, 2, "quillmoor: unknown option --frobnicate (see quillmoor --help)\n"},
      {{"--memory-budget", "lots"},
       2,
       "quillmoor: --memory-budget takes a size such as 512M or 2G\n"},
      {{"--max-stale", "7"},
       2,
       "quillmoor: --max-stale takes a duration such as 12h or 30d, or 0, not \"7\"\n"},
      {{"--max-stale"}, 2, "quillmoor: --max-stale needs a duration such as 12h or 30d, or 0\n"},
      {{"--bundle", ""},
       2,
       "quillmoor: --bundle needs a file, not the empty text (see quillmoor --help)\n"},
      {{"--resources", "/nonexistent"},
       2,
       "quillmoor: the resources directory \"/nonexistent\" (--resources) does not exist\n"},
      {{"--resources", kQuillmoor},
       2,
       "quillmoor: the resources directory \"" + kQuillmoor +
           "\" (--resources) is not a directory\n"},
      // The viewer's own arguments.
      {{"file:///g.xml", "--page", "2"},
       2,
       "quillmoor: unknown argument --page (see quillmoor --help)\n"},
      {{"--", "--search"}, 2, "quillmoor: --search needs a text (see quillmoor --help)\n"},
      {{"file:///a.xml", "file:///b.xml"}, 2, "one guide URL at a time, not also file:///b.xml"},
      {{"--at"}, 2, "quillmoor: --at needs a guide time such as \"20250101120000 +0000\"\n"},
      {{"--", "--at"}, 2, "quillmoor: --at needs a guide time such as \"20250101120000 +0000\""},
      // Times the guide module does not read: month 13, a zone name.
      {{"--at", "20251301120000 +0000"},
       2,
       "quillmoor: --at takes a guide time such as \"20250101120000 +0000\", not "
       "\"20251301120000 +0000\"\n"},
      {{"--", "file:///a.xml", "--at", "20250601120000 BST"},
       2,
       "quillmoor: --at takes a guide time such as \"20250101120000 +0000\", not "
       "\"20250601120000 BST\" (see quillmoor --help)\n"},
      // A refresh is for a run that keeps running, every whole number of minutes up to a week.
      {{"file:///a.xml", "--refresh", "5"},
       2,
       "quillmoor: --refresh keeps a --keep-running screen current: it needs --keep-running (see "
       "quillmoor --help)\n"},
      {{"--keep-running", "file:///a.xml", "--refresh"},
       2,
       "quillmoor: --refresh needs a whole number of minutes from 1 to 10080 (see quillmoor "
       "--help)\n"},
      {{"--keep-running", "file:///a.xml", "--refresh", "0"},
       2,
       "quillmoor: --refresh takes a whole number of minutes from 1 to 10080, not \"0\" (see "
       "quillmoor --help)\n"},
      {{"--keep-running", "file:///a.xml", "--refresh", "-5"},
       2,
       "minutes from 1 to 10080, not \"-5\""},
      {{"--keep-running", "file:///a.xml", "--refresh", "soon"}, 2, "not \"soon\""},
      {{"--keep-running", "file:///a.xml", "--refresh", "1.5"}, 2, "not \"1.5\""},
      {{"--keep-running", "file:///a.xml", "--refresh", "10081"}, 2, "not \"10081\""},
      // Nothing to show and no one to ask for a guide.
      {{}, 2, "quillmoor: no guide URL given"},
      // Bundles that cannot be read.
      {{"--bundle", "/nonexistent.js"},
       1,
       "ScriptHost: cannot read the bundle \"/nonexistent.js\": No such file or directory\n"},
      {{"--bundle", "/"}, 1, "ScriptHost: cannot read the bundle \"/\": Is a directory\n"},
  };
  for (const Case& each : cases) {
    std::vector<std::string> command{kQuillmoor};
    command.insert(command.end(), each.arguments.begin(), each.arguments.end());
    ProgramRun run = runProgram(command);
    SCOPED_TRACE(each.arguments.empty() ? ""
                                        : each.arguments.front() + " " + each.arguments.back());
    EXPECT_EQ(run.status, each.status) << run.out << run.err;
    EXPECT_NE(run.err.find(each.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("    at "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("root component"), std::string::npos) << run.err;
    if (each.status == 2) {
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
  }
}

TEST(QuillmoorProgram, TheViewersHelpIsNoError) {
  ProgramRun run = runProgram({kQuillmoor, "--", "--help"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("usage: quillmoor [OPTION...] [GUIDE] [--search TEXT]"), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

// A syntax error names the file and the line, and it is the only report.
TEST(QuillmoorProgram, ASyntaxErrorSaysWhereAndNothingMore) {
  std::string path =
      (std::filesystem::temp_directory_path() / "quillmoor-syntax-XXXXXX.js").string();
  int fd = mkstemps(path.data(), 3);
  ASSERT_GE(fd, 0);
  const std::string bundle = "rootComponents.register('quillmoor', () => {});\nlet broken = ;\n";
  ASSERT_EQ(write(fd, bundle.data(), bundle.size()), static_cast<ssize_t>(bundle.size()));
  close(fd);
  ProgramRun run = runProgram({kQuillmoor, "--bundle", path});
  std::filesystem::remove(path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Uncaught SyntaxError: Unexpected token ';'\n    at " + path + ":2\n");
}

// A program copied away from its resources says what it looked for, where, and what to do.
TEST(QuillmoorProgram, WithoutItsResourcesSaysWhichFileItLookedForAndWhere) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillmoor-copied-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder(pattern);
  const std::filesystem::path copy = folder / "quillmoor";
  std::error_code error;
  std::filesystem::create_hard_link(kQuillmoor, copy, error);
  if (error) std::filesystem::copy_file(kQuillmoor, copy, error);
  ASSERT_FALSE(error) << error.message();

  ProgramRun alone = runProgram({copy.string()});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "quillmoor: no script: there is no file main.jsbundle in " +
                           (folder / "quillmoor.resources").string() +
                           " (the resources beside the program); --resources DIR takes the "
                           "application's resources from DIR\n");

  // Pointed at the resources, it runs.
  const std::string resources =
      (std::filesystem::path(kQuillmoor).parent_path() / "quillmoor.resources").string();
  ProgramRun pointed = runProgram({copy.string(), "--resources", resources, "--", "--help"});
  EXPECT_EQ(pointed.status, 0) << pointed.err;
  EXPECT_NE(pointed.out.find("usage: quillmoor"), std::string::npos) << pointed.out;
  std::filesystem::remove_all(folder);
}

// The usage docs/viewer.md shows is the first lines of quillmoor --help, as they stand.
TEST(QuillmoorProgram, TheViewerPageShowsTheUsageHelpGives) {
  ProgramRun help = runProgram({kQuillmoor, "--help"});
  ASSERT_EQ(help.status, 0);
  const size_t secondLineEnd = help.out.find('\n', help.out.find('\n') + 1);
  ASSERT_NE(secondLineEnd, std::string::npos) << help.out;
  const std::string usage = help.out.substr(0, secondLineEnd + 1);
  std::ifstream file(QUILLMOOR_SOURCE_DIR "/docs/viewer.md");
  std::stringstream readme;
  readme << file.rdbuf();
  EXPECT_NE(readme.str().find("```\n" + usage + "```\n"), std::string::npos)
      << "docs/viewer.md has no block holding just\n"
      << usage;
}

TEST(QuillmoorProgram, HelpNamesTheLaunchOptionsAndTheViewersArguments) {
  ProgramRun run = runProgram({kQuillmoor, "--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option : {"--device KIND", "phone", "pad", "mac", "silent", "--open URL",
                             "--browse URL", "--activity TYPE", "--keep-running", "--resources",
                             "--bundle FILE", "GUIDE", "a file's path", "--search TEXT"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace quillmoor::app
