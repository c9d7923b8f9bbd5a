/*
 * Copies all of standard input into a temporary file and gives that file a URL. read() ends with
 * either url_ filled or a message in problem_. The object owns the file through path_: whichever
 * object holds a non-empty path_ deletes the file when it is destroyed.
 */
#include "platform/foundation/standard_input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/net/url.h"

namespace quillmoor {

namespace {

// Writes all of `size` bytes; false on a failure (errno says which).
bool writeAll(int fd, const char* bytes, size_t size) {
  // write() may take only part of the bytes, so each round goes on from where the last one
  // stopped.
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

StandardInputFile StandardInputFile::read() {
  StandardInputFile file;
  std::error_code error;
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / "quillmoor-input-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    file.problem_ = "standard input cannot be kept in " + pattern + ": " + std::strerror(errno);
    return file;
  }
  // Set before the copying starts, so that the destructor also deletes a file whose copy failed
  // halfway.
  file.path_ = pattern;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.problem_ = std::string("standard input cannot be read: ") + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    if (!writeAll(fd, buffer, static_cast<size_t>(n))) {
      file.problem_ = "standard input cannot be kept in " + pattern + ": " + std::strerror(errno);
      break;
    }
  }
  ::close(fd);
  if (file.problem_.empty()) file.url_ = fileUrlFromPath(file.path_);
  return file;
}

StandardInputFile::StandardInputFile(StandardInputFile&& other) noexcept
    : path_(std::move(other.path_)),
      url_(std::move(other.url_)),
      problem_(std::move(other.problem_)) {
  // A moved-from string need not be empty; a path left here would make this object delete the file
  // the new one owns.
  other.path_.clear();
}

StandardInputFile::~StandardInputFile() {
  remove();
}

void StandardInputFile::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  path_.clear();
}

}  // namespace quillmoor
