// A measurement in a child process of its own, so that its peak resident set is its own and not
// the largest of everything the parent ran before.
//
// The child is forked from the calling thread; call it from a single-threaded process (a forked
// child of a threaded one may find locks held by threads it does not have).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quillmoor::bench {

struct ChildRun {
  int64_t peakRssKb = 0;  // the child's ru_maxrss
  std::string error;      // empty when the child sent its whole report
};

// Forks a child that runs `measure(report)` to fill `reportSize` bytes at `report` (a trivially
// copyable struct), sends them back through a pipe and ends with _exit, running no destructors.
// The parent receives them into `report` and waits for the child.
ChildRun runInChild(const std::function<void(void* report)>& measure, void* report,
                    size_t reportSize);

}  // namespace quillmoor::bench
