#include "command_line/standard_input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/net/url.h"

namespace quillmoor {

namespace {

// Writes all of `size` bytes; false on a failure (errno says which).
bool writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A file in `folder` that has no name: it goes with its last descriptor, however the process ends.
// Where the folder's file system cannot make one, a named file is made and its name removed at
// once.
int openNamelessFile(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = (folder / "quillmoor-input-XXXXXX").string();
  const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(pattern.c_str());
  return named;
}

}  // namespace

StandardInputFile StandardInputFile::read() {
  StandardInputFile file;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  const int fd = openNamelessFile(folder);
  if (fd < 0) {
    file.problem_ =
        "standard input cannot be kept in " + folder.string() + ": " + std::strerror(errno);
    return file;
  }
  file.fd_ = fd;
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
      file.problem_ =
          "standard input cannot be kept in " + folder.string() + ": " + std::strerror(errno);
      break;
    }
  }
  if (!file.problem_.empty()) {
    file.remove();
    return file;
  }
  // The load opens the file afresh through this process's link to its descriptor.
  file.url_ = fileUrlFromPath("/proc/self/fd/" + std::to_string(fd));
  return file;
}

StandardInputFile::StandardInputFile(StandardInputFile&& other) noexcept
    : fd_(other.fd_), url_(std::move(other.url_)), problem_(std::move(other.problem_)) {
  other.fd_ = -1;
}

StandardInputFile::~StandardInputFile() {
  remove();
}

void StandardInputFile::remove() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace quillmoor
