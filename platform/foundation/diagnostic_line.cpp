/*
 * Builds each line whole before writing it, and keeps standard output failures in one atomic
 * shared by all threads.
 */
#include "platform/foundation/diagnostic_line.h"

#include <atomic>
#include <cerrno>
#include <string>

namespace quillmoor {

namespace {

std::atomic<int> gStandardOutputError{0};

}  // namespace

void writeDiagnosticLine(std::FILE* stream, std::string_view text) {
  std::string whole;
  whole.reserve(text.size() + 1);
  whole.append(text);
  whole.push_back('\n');
  // Cleared so that a value left by earlier calls is not stored below as this write's error.
  errno = 0;
  const bool written = std::fwrite(whole.data(), 1, whole.size(), stream) == whole.size() &&
                       std::fflush(stream) == 0;
  // A later success leaves the stored errno in place.
  if (!written && stream == stdout && errno != 0) gStandardOutputError = errno;
}

int lastStandardOutputError() {
  return gStandardOutputError;
}

}  // namespace quillmoor
