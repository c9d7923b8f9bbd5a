/*
 * Writes given text or a generated body to a uniquely named temporary file and ties the file's
 * life to a `TempFile`. Both constructors go through `writeFile`, which creates, fills and closes
 * the file, so a constructed object names a complete one. Ownership is the path itself: an empty
 * path means there is nothing to remove.
 */
#include "tests/support/temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/net/url.h"

namespace quillmoor::testing {

namespace {

// Creates an empty file with a unique name and returns its descriptor and path.
int createUnique(std::string_view suffix, std::string& path) {
  const char* folder = std::getenv("TMPDIR");
  path = std::string(folder && *folder ? folder : "/tmp") + "/quillmoor-test-XXXXXX";
  path += suffix;
  // Replaces the six X's inside `path` itself; the suffix length tells it where they end.
  int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  return fd;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

template <typename WriteContent>
std::string writeFile(std::string_view suffix, WriteContent writeContent) {
  std::string path;
  int fd = createUnique(suffix, path);
  bool written = writeContent(fd);
  // Closed before either result is judged, so a failed write doesn't leak the descriptor. A
  // failing close counts as a failed write.
  bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write " + path);
  }
  return path;
}

}  // namespace

TempFile::TempFile(std::string_view content, std::string_view suffix)
    : path_(writeFile(suffix, [content](int fd) { return writeAll(fd, content); })) {}

TempFile::TempFile(const GeneratedBody& content, std::string_view suffix)
    : path_(writeFile(suffix, [&content](int fd) {
        auto produce = content.start();
        std::string piece;
        while (produce(piece)) {
          if (!writeAll(fd, piece)) return false;
          piece.clear();
        }
        return true;
      })) {}

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

// Emptying the source's path keeps its destructor from deleting the file that now belongs here.
TempFile::TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is removed first, since its path is about to be overwritten.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::string TempFile::url() const {
  return fileUrlFromPath(path_);
}

}  // namespace quillmoor::testing
