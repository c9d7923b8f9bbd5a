// Careful file access for the HTTP cache: every file of the folder is opened without following a
// link and without blocking, and used only when it is a regular file of this user's (the effective
// user) that no one else may read or write; the folder itself is read only when it is this user's
// and no one else may write in it. A folder that is a link is followed once, when the folder is
// opened: after that every file is named relative to the open folder, so nothing swapped in
// meanwhile is used.
//
// Failures are values: a Refusal says, in words for a person, why a file or the folder is not
// used; "not there" is no refusal. Any thread; nothing here keeps state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoor::http_cache::internal {

// An open file descriptor, closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false (errno set) when close reported an error.
  bool close();

 private:
  int fd_ = -1;
};

// Why something of the cache is not used, as a sentence's end: "is a FIFO, not a regular file".
struct Refusal {
  std::string what;
};

// The cache folder, open. `refusal` is set when the folder exists but may not be read.
struct OpenFolder {
  FileHandle fd;
  std::optional<Refusal> refusal;
};
// Opens `path` for reading the cache: no folder (ENOENT, or a parent missing) is an empty handle
// and no refusal.
OpenFolder openFolder(const std::string& path);
// Makes `path` (and its parents, 0700, as XDG asks) when missing, then opens it as openFolder
// does and makes it private (0700) when it is the user's. errno, for a failure with no refusal.
OpenFolder makeFolder(const std::string& path);

// A file of the folder opened for reading, and what fstat said of it.
struct OpenFile {
  FileHandle fd;
  uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
  std::optional<Refusal> refusal;  // set when the name exists but may not be used
};
OpenFile openPrivateFile(int folder, const std::string& name);

// The whole of a small private file (at most `limit` bytes), or none: missing, refused (told in
// `refusal` when given) or larger.
std::optional<std::string> readSmallFile(int folder, const std::string& name,
                                         std::optional<Refusal>* refusal = nullptr,
                                         size_t limit = 1024 * 1024);

// Reads `buffer.size()` bytes at `offset`; false on an error or an early end.
bool readAt(int fd, std::span<char> buffer, uint64_t offset);
// Writes all of `bytes`; errno tells why when it answers false.
bool writeAll(int fd, std::string_view bytes);

// A new file of the folder, 0600, that did not exist before.
FileHandle createPrivateFile(int folder, const std::string& name);

// The regular files of the folder (links and anything else left out), with their sizes and times.
struct FolderFile {
  std::string name;
  uint64_t bytes = 0;      // its length
  uint64_t allocated = 0;  // the disk space it takes (less than its length when sparse)
  std::chrono::system_clock::time_point modified;
};
std::vector<FolderFile> filesOf(int folder);

}  // namespace quillmoor::http_cache::internal
