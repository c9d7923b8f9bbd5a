/*
 * Makes lost output visible: closed standard descriptors are filled at the start, and the final
 * flush reports whether anything failed to arrive.
 */
#include "platform/console/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/foundation/diagnostic_line.h"

namespace quillmoor::console {

namespace {

std::atomic<bool> gOutputClosedAtStart{false};

}  // namespace

void holdClosedStandardStreams() {
  // Ascending order matters, since each open() must find no lower number free.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the closed one: open() takes it.
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    // A descriptor that landed on the wanted number stays open on purpose.
    if (held >= 0 && held != fd) ::close(held);
    if (fd == STDOUT_FILENO) gOutputClosedAtStart = true;
  }
}

bool standardOutputWritten(std::string_view program, int writeError) {
  errno = 0;
  if (std::fflush(stdout) != 0 && writeError == 0) writeError = errno;
  // The stream's error flag also shows an earlier failed write, even when this last flush
  // succeeds.
  if (!std::ferror(stdout) && writeError == 0) return true;
  if (writeError == 0) writeError = lastStandardOutputError();
  std::string line(program);
  line += ": standard output could not be written";
  if (gOutputClosedAtStart) {
    line += ": it is closed";
  } else if (writeError != 0) {
    line += ": ";
    line += std::strerror(writeError);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return false;
}

}  // namespace quillmoor::console
