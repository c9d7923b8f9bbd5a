#include "platform/net/internal/cache_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quillmoor::http_cache::internal {

namespace {

std::chrono::system_clock::time_point modifiedOf(const struct stat& info) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// Why a file the folder holds may not be used, or none.
std::optional<Refusal> refusalOfFile(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) {
    return Refusal{std::string("is ") + kindOf(info.st_mode) + ", not a regular file"};
  }
  if (info.st_uid != ::geteuid()) return Refusal{"belongs to another user"};
  if ((info.st_mode & 077) != 0) return Refusal{"may be read or written by other users"};
  return std::nullopt;
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool FileHandle::close() {
  if (fd_ < 0) return true;
  return ::close(std::exchange(fd_, -1)) == 0;
}

OpenFolder openFolder(const std::string& path) {
  OpenFolder folder;
  // The folder's own name may be a link (a cache kept on another disk): it is followed here,
  // once; every file is then named relative to what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ENOTDIR also when a parent is not a folder: then there is no cache folder at all.
    struct stat info {};
    if (errno == ENOTDIR && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      folder.refusal = Refusal{"is not a folder"};
    }
    return folder;
  }
  folder.fd = FileHandle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    folder.refusal = Refusal{std::string("cannot be examined: ") + std::strerror(errno)};
  } else if (info.st_uid != ::geteuid()) {
    folder.refusal = Refusal{"belongs to another user"};
  } else if ((info.st_mode & 022) != 0) {
    folder.refusal = Refusal{"may be written by other users"};
  }
  return folder;
}

OpenFolder makeFolder(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return OpenFolder{};
  OpenFolder folder = openFolder(path);
  if (!folder.fd && !folder.refusal) return folder;  // errno from open
  struct stat info {};
  if (folder.fd && ::fstat(folder.fd.get(), &info) == 0 && info.st_uid == ::geteuid() &&
      (info.st_mode & 077) != 0) {
    // The user's own folder left open to others is made private before anything is written in
    // it; what others may have put in it meanwhile is refused file by file.
    if (::fchmod(folder.fd.get(), 0700) != 0) return OpenFolder{};
    folder.refusal.reset();
  }
  return folder;
}

OpenFile openPrivateFile(int folder, const std::string& name) {
  OpenFile file;
  // Examined before it is opened, so that a FIFO or a device is never opened at all; examined
  // again once open, so that what was opened is what was examined.
  struct stat before {};
  if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return file;
  if (std::optional<Refusal> refusal = refusalOfFile(before)) {
    file.refusal = std::move(refusal);
    return file;
  }
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) file.refusal = Refusal{"is a symbolic link, not a regular file"};
    return file;
  }
  FileHandle handle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return file;
  if (info.st_ino != before.st_ino || info.st_dev != before.st_dev) return file;  // replaced
  if (std::optional<Refusal> refusal = refusalOfFile(info)) {
    file.refusal = std::move(refusal);
    return file;
  }
  file.fd = std::move(handle);
  file.size = static_cast<uint64_t>(info.st_size);
  file.modified = modifiedOf(info);
  return file;
}

std::optional<std::string> readSmallFile(int folder, const std::string& name,
                                         std::optional<Refusal>* refusal, size_t limit) {
  OpenFile file = openPrivateFile(folder, name);
  if (refusal) *refusal = file.refusal;
  if (!file.fd || file.size > limit) return std::nullopt;
  std::string text(static_cast<size_t>(file.size), '\0');
  if (!readAt(file.fd.get(), std::span<char>(text.data(), text.size()), 0)) return std::nullopt;
  return text;
}

bool readAt(int fd, std::span<char> buffer, uint64_t offset) {
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n =
        ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

FileHandle createPrivateFile(int folder, const std::string& name) {
  return FileHandle(
      ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

std::vector<FolderFile> filesOf(int folder) {
  std::vector<FolderFile> files;
  const int own = ::dup(folder);
  if (own < 0) return files;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return files;
  }
  ::rewinddir(dir);
  while (dirent* item = ::readdir(dir)) {
    struct stat info {};
    if (::fstatat(folder, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    files.push_back({item->d_name, static_cast<uint64_t>(info.st_size),
                     static_cast<uint64_t>(info.st_blocks) * 512, modifiedOf(info)});
  }
  ::closedir(dir);
  return files;
}

}  // namespace quillmoor::http_cache::internal
