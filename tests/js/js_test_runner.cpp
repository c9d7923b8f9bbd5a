// Runs one JavaScript test in our own host against a loopback guide server:
//
//   quillmoor_js_runner [--harness FILE] [--expect-failure TEXT] [--memory-budget SIZE]
//                       QUILLMOOR BUNDLE
//
// starts the server, runs `QUILLMOOR [--memory-budget SIZE] --bundle BUNDLE BASE_URL` (the script
// finds BASE_URL in scriptArguments[0]) and exits with its status. With --harness, the bundle run
// is BUNDLE with FILE appended, under BUNDLE's own file name in a directory of the runner's. With
// --expect-failure the run must instead end with status 1 and TEXT on its standard error.
//
// The server answers:
//   /guide.xml     45 channels around the present: the first with the empty id and no icon, then
//                  ch01..ch44; each with three programmes, the first on air now
//   /error.html    status 500 with an HTML page
//   /empty         status 200 with an empty body
//   /slow.xml      the guide, trickled out in slices over about half a second
//   /bomb/NAME.xml.gz  for each bomb shape (tests/support/bomb_body.h), 64 KiB or so of gzip that
//                  inflates to 64 MiB of XMLTV

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bomb_body.h"
#include "tests/support/compression.h"
#include "tests/support/test_http_server.h"

extern char** environ;

namespace {

using quillmoor::testing::Response;
using quillmoor::testing::TestHttpServer;

std::string xmltvTime(std::chrono::system_clock::time_point at) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
  return text;
}

std::string guideAroundNow() {
  using std::chrono::minutes;
  auto now = std::chrono::system_clock::now();
  std::string channels;
  std::string programmes;
  for (int i = 0; i < 45; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "ch%02d", i);
    std::string channelId = i == 0 ? "" : id;
    std::string icon = i == 0 ? "" : "<icon src=\"http://icons.test/" + channelId + ".png\"/>";
    channels += "<channel id=\"" + channelId + "\"><display-name>Channel " + std::to_string(i) +
                "</display-name>" + icon + "</channel>\n";
    for (int k = 0; k < 3; ++k) {
      auto start = now - minutes(30) + minutes(60 * k);
      programmes += "<programme start=\"" + xmltvTime(start) + "\" stop=\"" +
                    xmltvTime(start + minutes(60)) + "\" channel=\"" + channelId +
                    "\"><title>Show " + std::to_string(k) + " on " + std::to_string(i) +
                    "</title><desc>About show " + std::to_string(k) + "</desc></programme>\n";
    }
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n" + channels + programmes + "</tv>\n";
}

// Runs the command; answers its exit status (128 + signal when killed) and its standard error.
int runChild(const std::vector<std::string>& command, std::string& errors) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return 127;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    return 127;
  }
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    errors.append(buffer, static_cast<size_t>(n));
    std::fwrite(buffer, 1, static_cast<size_t>(n), stderr);  // passed on for the test log
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return std::move(text).str();
}

// BUNDLE followed by the harness, as a file of BUNDLE's name in a fresh directory; none when a
// file cannot be read or written.
std::optional<std::filesystem::path> withHarness(const std::string& bundle,
                                                 const std::string& harness) {
  std::optional<std::string> test = readFile(bundle);
  std::optional<std::string> checks = readFile(harness);
  if (!test || !checks) return std::nullopt;
  auto directory =
      std::filesystem::temp_directory_path() / ("quillmoor-js-" + std::to_string(getpid()));
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  auto combined = directory / std::filesystem::path(bundle).filename();
  std::ofstream out(combined, std::ios::binary);
  out << *test << "\n" << *checks;
  if (!out) return std::nullopt;
  return combined;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::optional<std::string> expectedFailure;
  std::optional<std::string> harness;
  std::optional<std::string> memoryBudget;
  while (args.size() >= 2 && (args[0] == "--expect-failure" || args[0] == "--harness" ||
                              args[0] == "--memory-budget")) {
    (args[0] == "--harness"         ? harness
     : args[0] == "--memory-budget" ? memoryBudget
                                    : expectedFailure) = std::string(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) {
    std::fputs(
        "usage: quillmoor_js_runner [--harness FILE] [--expect-failure TEXT] "
        "[--memory-budget SIZE] QUILLMOOR BUNDLE\n",
        stderr);
    return 2;
  }
  std::string bundle(args[1]);
  std::optional<std::filesystem::path> combined;
  if (harness) {
    combined = withHarness(bundle, *harness);
    if (!combined) {
      std::fprintf(stderr, "cannot put %s and %s together\n", bundle.c_str(), harness->c_str());
      return 2;
    }
    bundle = combined->string();
  }

  TestHttpServer server;
  std::string guide = guideAroundNow();
  server.serve("/guide.xml", Response{.body = guide});
  server.serve("/error.html", quillmoor::testing::htmlPage(500));
  server.serve("/empty", Response{.body = ""});
  server.serve("/slow.xml", Response{.body = guide,
                                     .fault = Response::Fault::kSlowBody,
                                     .bytesPerTick = guide.size() / 50 + 1,
                                     .tick = std::chrono::milliseconds(10)});
  // Made when asked for, so that the runs that never ask pay nothing.
  for (quillmoor::testing::BombShape shape : quillmoor::testing::kAllBombShapes) {
    server.serve("/bomb/" + std::string(quillmoor::testing::bombName(shape)) + ".xml.gz",
                 Response{.generated = quillmoor::testing::gzipCompress(
                              quillmoor::testing::bombBody(shape, 64 << 20))});
  }

  std::vector<std::string> command{std::string(args[0])};
  if (memoryBudget) command.insert(command.end(), {"--memory-budget", *memoryBudget});
  command.insert(command.end(), {"--bundle", bundle, server.url("")});
  std::string errors;
  int status = runChild(command, errors);
  if (combined) {
    std::error_code ignored;
    std::filesystem::remove_all(combined->parent_path(), ignored);
  }
  if (!expectedFailure) return status;
  if (status == 1 && errors.find(*expectedFailure) != std::string::npos) return 0;
  std::fprintf(stderr, "expected status 1 and \"%s\" on standard error; got status %d\n",
               expectedFailure->c_str(), status);
  return 1;
}
