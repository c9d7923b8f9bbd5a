// Runs a program of ours as a user runs it: arguments without a shell, standard output and error
// collected, standard input fed from a text or kept open for the test to write.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quillmoor::app::testing {

// Our programs as the build leaves them (QUILLMOOR_BIN_DIR: the build's program folder, defined by
// every test target that runs them).
inline const std::string kQuillmoor = QUILLMOOR_BIN_DIR "/quillmoor";
inline const std::string kGuideTool = QUILLMOOR_BIN_DIR "/quillmoor-guide";

struct ProgramRun {
  int status = -1;  // exit status; 128 + the signal when killed
  std::string out;
  std::string err;
};

// Runs to the end with `input` on standard input.
ProgramRun runProgram(const std::vector<std::string>& command, const std::string& input = "");

// A running program whose standard input stays open until closed or the program is stopped.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& command);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  void write(const std::string& text);
  // Reads standard output until it holds `text`; false when the deadline passes first or the
  // program closed its output.
  bool waitForOutput(const std::string& text, std::chrono::seconds deadline);
  bool running();
  // Closes standard input: the program reads its end.
  void closeInput();
  // Reads standard output until the program closes it (it has ended); false when the deadline
  // passes first.
  bool waitForEnd(std::chrono::seconds deadline);
  // Sends `signal` and collects the program's end.
  ProgramRun stop(int signal);

  const std::string& out() const { return out_; }
  pid_t pid() const { return pid_; }

 private:
  enum class ReadEnd { kDone, kClosed, kDeadline };
  // Reads standard output into out_ until `done` holds, the program closes its output, or the
  // deadline passes.
  ReadEnd readOutput(std::chrono::seconds deadline, const std::function<bool()>& done);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string out_;
};

}  // namespace quillmoor::app::testing
