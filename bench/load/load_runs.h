// One whole guide load, measured: BackgroundManager::getEpg from the call to the load's end, in a
// child process of its own so that its peak resident set is its own.
//
// The child makes a module on a fixed clock and the shared URL session, loads the URL and reports
// the time, its memory (peak, after the load, after giving free memory back to the system) and
// what the store kept. Runs are made one at a time from a single-threaded parent (the children
// are forked); the functions are not meant to be called from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor::bench {

struct LoadResult {
  double seconds = 0;        // getEpg called -> the load ended (stored and answered)
  int64_t peakRssKb = 0;     // the child's ru_maxrss over its whole life
  int64_t rssAfterKb = 0;    // VmRSS once the callback ran
  int64_t rssTrimmedKb = 0;  // VmRSS after malloc_trim(0) gave free memory back
  int64_t baseRssKb = 0;     // VmRSS before getEpg: the module, the session, the libraries
  int64_t channels = 0;      // entries in the store afterwards
  int64_t programmes = 0;    // programmes kept in the store
  std::string error;         // empty when the load answered (true)
};

// Loads url with "now" pinned at nowSeconds (Unix seconds) and `parsers` parsers (0: as many as
// the cores). An empty url measures an idle child that only made the module and the session.
// With `progressLine`, the load is watched by a progress line (guide/progress) drawn as at a
// terminal, to /dev/null: what a person at a terminal pays for seeing the load's progress. With
// `warm`, the child loads a guide of one programme before it takes its baseline, so that the
// baseline holds what a process that has loaded a guide keeps whatever it loads (the loader's
// code paged in, its parser threads started) and the figures above it are what this guide takes.
LoadResult runLoad(const std::string& url, int64_t nowSeconds, int parsers = 0,
                   bool progressLine = false, bool warm = false);

// Runs `quillmoor-guide [OPTIONS] URL COMMAND` (the program beside this one; `count` unless told)
// with the clock pinned at nowSeconds, from its start to its exit. seconds and error are set, and
// for `count` channels from its answer; `output`, when given, receives its standard output.
LoadResult runTool(const std::string& url, int64_t nowSeconds,
                   const std::vector<std::string>& options = {},
                   const std::vector<std::string>& command = {"count"},
                   std::string* output = nullptr);

}  // namespace quillmoor::bench
