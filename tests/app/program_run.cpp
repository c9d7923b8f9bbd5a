/*
 * Runs a program as a child process with its three standard streams on pipes, so that a test can
 * write to it, wait for its output and collect its status. Output read while waiting gathers in
 * out_, and stop() puts it before whatever is still in the pipe. stop() ends the use of the
 * object: it closes the pipes and reaps the child, and the destructor does so with SIGKILL if
 * nobody has.
 */
#include "tests/app/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace quillmoor::app::testing {

namespace {

// Close-on-exec keeps the child from inheriting the parent's ends: holding the write end of its
// own input, it would never see that input end. The copies dup2 makes do stay open.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read = ends[0];
    write = ends[1];
  }
};

pid_t spawn(const std::vector<std::string>& command, Pipe& in, Pipe& out, Pipe& err) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in.read, 0);
    dup2(out.write, 1);
    dup2(err.write, 2);
    // execv does not search PATH, so the command must start with a path. If it fails, the child
    // reports 127.
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in.read);
  close(out.write);
  close(err.write);
  // Writing to a program that has already ended then fails with an error, which write() takes as
  // its end, instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  return pid;
}

int statusOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads both streams until both are closed.
void drain(int out, int err, std::string& outText, std::string& errText) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {&outText, &errText};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a closed stream is marked -1. A hang-up counts as
      // readable because the end of a pipe can come without POLLIN.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& command, const std::string& input) {
  RunningProgram program(command);
  program.write(input);
  return program.stop(0);
}

RunningProgram::RunningProgram(const std::vector<std::string>& command) {
  Pipe in, out, err;
  pid_ = spawn(command, in, out, err);
  input_ = in.write;
  output_ = out.read;
  error_ = err.read;
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) stop(SIGKILL);
}

void RunningProgram::write(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(input_, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

RunningProgram::ReadEnd RunningProgram::readOutput(std::chrono::seconds deadline,
                                                   const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + deadline;
  char buffer[65536];
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ReadEnd::kDeadline;
    pollfd fd{output_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where done and the deadline decide.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(output_, buffer, sizeof buffer);
    if (n <= 0) return ReadEnd::kClosed;
    out_.append(buffer, static_cast<size_t>(n));
  }
  return ReadEnd::kDone;
}

// Searches everything gathered so far, so text that came during an earlier wait counts at once.
bool RunningProgram::waitForOutput(const std::string& text, std::chrono::seconds deadline) {
  return readOutput(deadline, [&] { return out_.find(text) != std::string::npos; }) ==
         ReadEnd::kDone;
}

void RunningProgram::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

bool RunningProgram::waitForEnd(std::chrono::seconds deadline) {
  return readOutput(deadline, [] { return false; }) == ReadEnd::kClosed;
}

bool RunningProgram::running() {
  return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

ProgramRun RunningProgram::stop(int signal) {
  ProgramRun run;
  // The signal comes first: with its input still open, the program is stopped where it stood.
  if (signal != 0) kill(pid_, signal);
  if (input_ >= 0) close(input_);
  input_ = -1;
  // Draining follows closing the input, which a program may be waiting for, and precedes waitpid,
  // since a program blocked on a full pipe would never end.
  drain(output_, error_, run.out, run.err);
  run.out = out_ + run.out;
  run.status = statusOf(pid_);
  pid_ = -1;
  return run;
}

}  // namespace quillmoor::app::testing
