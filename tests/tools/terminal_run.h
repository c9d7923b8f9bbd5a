// Runs a program of ours with some of its standard streams on a pseudo-terminal, as a person at a
// terminal runs it. The streams not on the terminal are pipes: standard input is then closed at
// once (end of input), standard output and error are collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillmoor::tools::testing {

struct TerminalStreams {
  bool input = true;
  bool output = true;
  bool error = true;
  unsigned short columns = 100;  // the terminal's width (it has 40 rows)
};

struct TerminalRunEnd {
  int status = -1;       // exit status; 128 + the signal when killed; -1 when it did not end
  std::string terminal;  // everything the program wrote to the terminal
  std::string out;       // standard output when it was a pipe
  std::string err;       // standard error when it was a pipe
};

class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& command, TerminalStreams streams = {});
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Types `keys` on the terminal (a line needs its "\n"; "\x04" is Ctrl-D, "\x03" Ctrl-C).
  void type(const std::string& keys);
  // Waits until the terminal holds at least `bytes` typed bytes that the program has not read yet:
  // a terminal takes typed keys in on its own time, after type() has returned. False when the
  // deadline passes first.
  bool waitUntilTakenIn(size_t bytes, std::chrono::seconds deadline);
  // Reads the terminal until `text` appears after what earlier waits matched; false when the
  // deadline passes or the terminal closes first.
  bool waitFor(const std::string& text, std::chrono::seconds deadline);
  // Everything the terminal has shown so far.
  const std::string& terminal() const { return screen_; }
  // Waits (up to `deadline`) for the program to end on its own, then collects everything; a
  // program still running after it is killed, and its status is -1.
  TerminalRunEnd finish(std::chrono::seconds deadline);

 private:
  void readAvailable(int timeoutMs);

  pid_t pid_ = -1;
  int master_ = -1;
  int output_ = -1;  // pipes, when the stream is not on the terminal
  int error_ = -1;
  std::string screen_;
  size_t consumed_ = 0;
  std::string out_;
  std::string err_;
};

}  // namespace quillmoor::tools::testing
