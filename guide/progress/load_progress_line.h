// The progress line of guide loads, for a person watching a terminal.
//
// When the stream is a terminal and a load has run for longer than kDelay, one line on it shows
// how far the load has come, rewritten in place at most once every kInterval:
//
//   guide: 48.2 MB of 192.7 MB (25%), 61.3 MB/s, 118,442 programmes read
//
// (without " of ... (..%)" when the transfer does not know its length). The line is taken away
// ("\r", then erase to the end of the line) when its load ends, before the load's own line is
// written, and before each line written through diagnostics(). With several loads at once it
// shows the latest one. When the stream is not a terminal, nothing is ever written: the observer
// is empty and the load is asked nothing.
//
// Cost to the load: one call after each chunk (up to 256 KiB) that stores three atomics. All
// formatting and writing happens on a thread of the line's own, which runs while a load is
// watched.
//
// Threads: every member is thread-safe. The line's thread is joined when the line is destroyed;
// loads still watched then are drawn no more.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "guide/loading/guide_load.h"
#include "platform/foundation/mutex.h"

namespace quillmoor::guide {

// The text of the line (no "\r", no newline) for a load this far along, at this rate.
std::string loadProgressText(const LoadProgress& progress, double bytesPerSecond);

// Made with std::make_shared (its observers and sinks hold it), or onStandardError().
class LoadProgressLine : public std::enable_shared_from_this<LoadProgressLine> {
 public:
  static constexpr std::chrono::milliseconds kDelay{500};
  static constexpr std::chrono::milliseconds kInterval{100};

  // The line on standard error; whether that is a terminal is decided here, once.
  static std::shared_ptr<LoadProgressLine> onStandardError();
  // The line on `stream`, drawn only when `terminal`.
  LoadProgressLine(std::FILE* stream, bool terminal);
  ~LoadProgressLine();
  LoadProgressLine(const LoadProgressLine&) = delete;
  LoadProgressLine& operator=(const LoadProgressLine&) = delete;

  bool drawn() const { return terminal_; }

  // The observer of one load about to start: its progress and beforeEnd are set when the line is
  // drawn, and nothing is set otherwise. The caller may set the other members. The load counts as
  // started now, for kDelay.
  GuideLoadObserver observe();
  // A diagnostic sink: each line goes to the stream in one write, after the progress line has
  // been taken away (it comes back at the next redraw).
  std::function<void(std::string_view line)> diagnostics();

 private:
  struct Load;
  using Clock = std::chrono::steady_clock;

  void ended(const std::shared_ptr<Load>& load) EXCLUDES(mutex_);
  void run() EXCLUDES(mutex_);
  void draw() REQUIRES(mutex_);
  void clear() REQUIRES(mutex_);
  void write(std::string_view bytes) REQUIRES(mutex_);

  std::FILE* const stream_;
  const bool terminal_;
  Mutex mutex_;
  CondVar wake_;
  std::vector<std::shared_ptr<Load>> loads_ GUARDED_BY(mutex_);  // latest last
  bool shown_ GUARDED_BY(mutex_) = false;                        // the stream's line is ours
  std::string text_ GUARDED_BY(mutex_);                          // what the line shows
  // (time, bytes) of the latest load over the last second, for the rate
  std::deque<std::pair<Clock::time_point, uint64_t>> samples_ GUARDED_BY(mutex_);
  const Load* sampled_ GUARDED_BY(mutex_) = nullptr;  // the load samples_ belong to
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);  // started by the first observe() when drawn
};

}  // namespace quillmoor::guide
