// A status line for a person watching a terminal: one line, rewritten in place, that steps aside
// for the program's other lines. It knows nothing of what it reports: its source says.
//
// While the source says something is under way, the line's own thread asks it every kInterval
// what to show and rewrites the line when the text changed, cut to the terminal's width (a line
// that wraps would have only its last row rewritten). The line is taken away ("\r", then erase to
// the end of the line) by erase() and before each line written through writeLine(); it comes back
// at the next redraw. Away from a terminal nothing is drawn, no thread starts, and writeLine()
// writes the line alone.
//
// Threads: every member is thread-safe. The source runs on the line's thread with the line's lock
// held, so once erase() has returned, nothing the source said before it is drawn again. The thread
// starts at the first wake() and is joined when the line is destroyed.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/mutex.h"

namespace quillmoor::console {

// Whether `stream` writes to a terminal.
bool isTerminal(std::FILE* stream);

// From now on a status line that is showing when SIGINT (Ctrl-C) or SIGTERM ends the process is
// taken away first; the signal then ends the process as it would have (status 128 + the signal).
// For programs that leave those signals to their default; call once, from the main thread.
void eraseStatusLineOnInterrupt();

class StatusLine {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  struct Reading {
    bool underWay = false;            // false: the thread sleeps until the next wake()
    std::optional<std::string> text;  // none: nothing to show yet (the line stays as it is)
  };
  using Source = std::function<Reading()>;

  // The line on `stream`, drawn only when `terminal`. REQUIRES: `source` never calls the line.
  StatusLine(std::FILE* stream, bool terminal, Source source);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  bool drawn() const { return terminal_; }
  std::FILE* stream() const { return stream_; }

  // Something may be under way: the thread (started now if need be) asks the source again.
  void wake() EXCLUDES(mutex_);
  void erase() EXCLUDES(mutex_);
  // One line and its newline in one write (writeDiagnosticLine), after the status line was taken
  // away.
  void writeLine(std::string_view line) EXCLUDES(mutex_);

 private:
  void run() EXCLUDES(mutex_);
  void show(std::string text) REQUIRES(mutex_);
  void eraseShown() REQUIRES(mutex_);
  void write(std::string_view bytes) REQUIRES(mutex_);

  std::FILE* const stream_;
  const bool terminal_;
  const Source source_;
  Mutex mutex_;
  CondVar wake_{&mutex_};
  bool shown_ GUARDED_BY(mutex_) = false;  // the stream's line is ours
  std::string text_ GUARDED_BY(mutex_);    // what it shows
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace quillmoor::console
