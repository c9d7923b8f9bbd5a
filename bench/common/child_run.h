// A measurement in a child process of its own, so that its peak resident set is its own and not
// the largest of everything the parent ran before; and the process's own memory, as the kernel
// counts it.
//
// The child is forked from the calling thread; call it from a single-threaded process (a forked
// child of a threaded one may find locks held by threads it does not have).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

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

// The same for a report of type Report, which the child fills and the parent receives.
template <typename Report>
ChildRun runInChild(Report& report, const std::function<void(Report& report)>& measure) {
  static_assert(std::is_trivially_copyable_v<Report>, "a report crosses a pipe as bytes");
  return runInChild([&measure](void* into) { measure(*static_cast<Report*>(into)); }, &report,
                    sizeof report);
}

// Writes `text` into a report's fixed error field, cut to fit and always terminated.
template <size_t N>
void setReportError(char (&field)[N], std::string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// A field of this process's /proc/self/status in kB ("VmRSS", "VmHWM"), or 0 when it cannot be
// read.
int64_t ownStatusKb(const char* field);

}  // namespace quillmoor::bench
