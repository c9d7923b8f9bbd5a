// The progress line of guide loads, for a person watching a terminal.
//
// When the stream is a terminal and a load has run for longer than LoadProgressWatch::kDelay, one
// line on it shows how far the load has come, rewritten in place at most once every
// console::StatusLine::kInterval:
//
//   guide: 48.2 MB of 192.7 MB (25%), 61.3 MB/s, 118,442 programmes read
//
// (without " of ... (..%)" when the transfer does not know its length; with " from the cache"
// after the sizes when the body comes from the URL session's cache). The line is taken away
// when its load ends, before the load's own line is written, and before each line written through
// diagnostics(). With several loads at once it shows the latest one. When the stream is not a
// terminal, nothing is ever drawn: the observer is empty and the load is asked nothing.
//
// The figures come from a LoadProgressWatch (the load pays four relaxed stores a chunk); the
// drawing, on a thread of its own, is the console's StatusLine.
//
// Threads: every member is thread-safe. The line's thread is joined when the line is destroyed;
// loads still watched then are drawn no more.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "guide/loading/guide_load.h"
#include "guide/loading/load_progress_watch.h"
#include "platform/console/status_line.h"

namespace quillmoor::guide {

// The text of the line (no "\r", no newline) for a load this far along, at this rate.
std::string loadProgressText(const LoadProgress& progress, double bytesPerSecond);

// Made with std::make_shared (its observers and sinks hold it), or onStandardError().
class LoadProgressLine : public std::enable_shared_from_this<LoadProgressLine> {
 public:
  // The line on standard error; whether that is a terminal is decided here, once.
  static std::shared_ptr<LoadProgressLine> onStandardError();
  // The line on `stream`, drawn only when `terminal`.
  LoadProgressLine(std::FILE* stream, bool terminal);
  LoadProgressLine(const LoadProgressLine&) = delete;
  LoadProgressLine& operator=(const LoadProgressLine&) = delete;

  bool drawn() const { return line_.drawn(); }

  // The observer of one load about to start: its progress and beforeEnd are set when the line is
  // drawn, and nothing is set otherwise. The caller may set the other members. The load counts as
  // started now, for the delay.
  GuideLoadObserver observe();
  // A diagnostic sink: each line goes to the stream in one write, after the progress line has
  // been taken away (it comes back at the next redraw).
  std::function<void(std::string_view line)> diagnostics();

 private:
  LoadProgressWatch watch_;
  console::StatusLine line_;  // after watch_: its thread, which reads the watch, ends first
};

}  // namespace quillmoor::guide
