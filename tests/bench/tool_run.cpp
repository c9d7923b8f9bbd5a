/*
 * Runs a program in a child process and collects its exit code and output through files. runTool
 * opens the capture files in a ScratchDir, forks, attaches them to the child's standard streams,
 * waits, then loads them with readFile. The file names are fixed, so a later run in the same
 * folder overwrites them, but not a ToolRun already returned.
 */
#include "tests/bench/tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quillmoor::bench::testing {

ScratchDir::ScratchDir() {
  std::string pattern = ::testing::TempDir() + "quillmoor-bench-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  dir_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Command words(std::string_view text) {
  Command split;
  for (size_t at = 0; at < text.size();) {
    // Without a further space, find gives npos and min cuts it to the size. For "a  b", the word
    // ends are 1, 2 and 4; the second equals its start, so no empty word is added.
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) split.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return split;
}

Command operator+(Command command, const Command& more) {
  command.insert(command.end(), more.begin(), more.end());
  return command;
}

ToolRun runTool(const Command& command, const ScratchDir& scratch, RunLimits limits) {
  const std::string outPath = scratch.path("tool.out");
  const std::string errPath = scratch.path("tool.err");
  ToolRun run;
  if (command.empty()) return run;
  // Everything the child needs is made before the fork: after it, only calls that are safe in a
  // copy of a threaded process.
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The close-on-exec descriptors vanish in the new program, while their dup2 copies at 0, 1 and 2
  // stay open.
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) throw std::runtime_error("cannot open " + outPath);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Set in the child only; both the ignored signal and the limit survive exec.
    if (limits.fileSizeBytes) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*limits.fileSizeBytes, *limits.fileSizeBytes};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  // A program that could not be started shows as 127, and one killed by a signal keeps -1.
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool fileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

}  // namespace quillmoor::bench::testing
