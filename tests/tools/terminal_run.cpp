/*
 * Starts a program on a pseudo-terminal, types to it and gathers what it writes. The constructor
 * forks and keeps the terminal's master side and the read ends of the pipes; the waiting methods
 * poll these and append to one text per stream. A descriptor of -1 means closed, and poll skips
 * it. A pid_ of -1 means the program has been reaped, so finish() and the destructor never signal
 * it twice.
 */
#include "tests/tools/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace quillmoor::tools::testing {

namespace {

// Makes one read of at most 64 KiB. fd is a reference so that the end of the stream marks the
// caller's own member closed; EAGAIN and EINTR leave it open for the next poll.
void readInto(int& fd, std::string& text) {
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    text.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    // End of the stream (EIO from a terminal whose last writer has gone).
    close(fd);
    fd = -1;
  }
}

// Follows the shell's convention: a program ended by SIGINT (2) gives 130.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

TerminalRun::TerminalRun(const std::vector<std::string>& command, TerminalStreams streams) {
  int master = -1;
  int slave = -1;
  winsize size{40, streams.columns, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  // O_CLOEXEC closes the spare pipe ends at execv; the copies dup2 makes on 1 and 2 do not carry
  // the flag and stay open.
  if (!streams.output && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (!streams.error && pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // A session of its own with the terminal as its controlling one, so Ctrl-C reaches it.
    setsid();
    // Only a session leader can take a controlling terminal, so setsid() has to come first.
    ioctl(slave, TIOCSCTTY, 0);
    int nothing = open("/dev/null", O_RDONLY);
    dup2(streams.input ? slave : nothing, 0);
    dup2(streams.output ? slave : outPipe[1], 1);
    dup2(streams.error ? slave : errPipe[1], 2);
    close(master);
    if (slave > 2) close(slave);
    // execv does not search PATH, so the command's first element must be a path.
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and unflushed buffers copied from the parent; 127 shows up as
    // the program's status.
    _exit(127);
  }
  // While the parent held this side open, the master would never report the end. The write ends of
  // the pipes are closed below for the same reason.
  close(slave);
  master_ = master;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (!streams.output) {
    close(outPipe[1]);
    output_ = outPipe[0];
  }
  if (!streams.error) {
    close(errPipe[1]);
    error_ = errPipe[0];
  }
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, output_, error_}) {
    if (fd >= 0) close(fd);
  }
}

bool TerminalRun::waitUntilTakenIn(size_t bytes, std::chrono::seconds deadline) {
  const char* name = ptsname(master_);
  if (!name) return false;
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The terminal's own side tells how much input waits to be read.
    const int terminal = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    int waiting = 0;
    const bool asked = terminal >= 0 && ioctl(terminal, FIONREAD, &waiting) == 0;
    if (terminal >= 0) close(terminal);
    if (asked && waiting >= static_cast<int>(bytes)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // Pauses for at most 1 ms and keeps the output drained, so the program cannot block on a full
    // terminal meanwhile.
    readAvailable(1);
  }
}

void TerminalRun::type(const std::string& keys) {
  size_t written = 0;
  while (written < keys.size()) {
    pollfd fd{master_, POLLOUT, 0};
    poll(&fd, 1, 1000);
    // A write may take only part: if 4 of 10 bytes go, the next round starts at the fifth.
    ssize_t n = write(master_, keys.data() + written, keys.size() - written);
    if (n > 0)
      written += static_cast<size_t>(n);
    else if (errno != EAGAIN && errno != EINTR)
      return;
  }
}

void TerminalRun::readAvailable(int timeoutMs) {
  pollfd fds[3] = {{master_, POLLIN, 0}, {output_, POLLIN, 0}, {error_, POLLIN, 0}};
  if (poll(fds, 3, timeoutMs) <= 0) return;
  if (fds[0].revents) readInto(master_, screen_);
  if (fds[1].revents) readInto(output_, out_);
  if (fds[2].revents) readInto(error_, err_);
}

// Looks before it checks the time, so text already read matches at once. A match moves consumed_
// past it, so waiting for the same prompt twice needs two prompts; a miss leaves consumed_ in
// place.
bool TerminalRun::waitFor(const std::string& text, std::chrono::seconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    size_t found = screen_.find(text, consumed_);
    if (found != std::string::npos) {
      consumed_ = found + text.size();
      return true;
    }
    if (master_ < 0 || std::chrono::steady_clock::now() >= until) return false;
    readAvailable(100);
  }
}

TerminalRunEnd TerminalRun::finish(std::chrono::seconds deadline) {
  TerminalRunEnd end;
  auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (pid_ > 0) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      end.status = decodeStatus(status);
      pid_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      break;
    }
    // Reading while waiting matters: a program blocked on a full pipe would never end.
    readAvailable(50);
  }
  // Whatever is still buffered: the terminal and the pipes close with the program.
  while (master_ >= 0 || output_ >= 0 || error_ >= 0) {
    pollfd fds[3] = {{master_, POLLIN, 0}, {output_, POLLIN, 0}, {error_, POLLIN, 0}};
    // Stops after 200 ms of silence, since a process the program left behind could hold a stream
    // open.
    if (poll(fds, 3, 200) <= 0) break;
    if (fds[0].revents) readInto(master_, screen_);
    if (fds[1].revents) readInto(output_, out_);
    if (fds[2].revents) readInto(error_, err_);
  }
  end.terminal = screen_;
  end.out = out_;
  end.err = err_;
  return end;
}

}  // namespace quillmoor::tools::testing
