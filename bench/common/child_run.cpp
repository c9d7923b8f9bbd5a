/*
 * Runs a measurement in a forked child and brings its report back over a pipe, together with the
 * child's peak memory. The parent reads the report to its end before it waits, so a report larger
 * than the pipe's buffer cannot leave both processes blocked. Failures come back in
 * ChildRun::error and are not thrown.
 */
#include "bench/common/child_run.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmoor::bench {

ChildRun runInChild(const std::function<void(void* report)>& measure, void* report,
                    size_t reportSize) {
  ChildRun result;
  int fds[2];
  if (::pipe(fds) != 0) {
    result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  if (child < 0) {
    result.error = std::string("cannot fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (child == 0) {
    ::close(fds[0]);
    measure(report);
    const ssize_t written = ::write(fds[1], report, reportSize);
    // No destructors: whatever the measurement made goes with the process.
    _exit(written == static_cast<ssize_t>(reportSize) ? 0 : 1);
  }
  ::close(fds[1]);
  // A read may return part of the report, so the loop collects until it is whole or the pipe ends.
  // The end is seen only because the parent has closed its own write side.
  size_t got = 0;
  while (got < reportSize) {
    const ssize_t n = ::read(fds[0], static_cast<char*>(report) + got, reportSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, not a maximum over all children; a signal merely
  // restarts the wait.
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peakRssKb = usage.ru_maxrss;
  if (got != reportSize) result.error = "the measuring process ended without a report";
  return result;
}

int64_t ownStatusKb(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  int64_t kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    // The colon check demands the whole name, so "VmR" does not match "VmRSS:". strtoll then skips
    // the blanks and stops at " kB".
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      kb = std::strtoll(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kb;
}

}  // namespace quillmoor::bench
