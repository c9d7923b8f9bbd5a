#include "platform/net/internal/cache_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/net/internal/cache_record.h"

namespace quillmoor::http_cache::internal {

FolderLock::FolderLock(int folder) {
  const std::string name(kLockName);
  FileHandle fd(
      ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    return;
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return;
  }
  fd_ = std::move(fd);
}

bool lockAsWriter(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool isLockedByAWriter(int folder, const std::string& name) {
  OpenFile file = openPrivateFile(folder, name);
  if (!file.fd) return !file.refusal;  // gone already, or someone else's: not ours to remove
  if (::flock(file.fd.get(), LOCK_EX | LOCK_NB) != 0) return true;
  ::flock(file.fd.get(), LOCK_UN);
  return false;
}

Holdings holdingsOf(const std::vector<FolderFile>& files) {
  Holdings held;
  for (const FolderFile& file : files) {
    if (file.name.ends_with(kBodySuffix) || file.name.ends_with(kTemporarySuffix)) {
      held.bytes += file.bytes;
      held.allocated += file.allocated;
    }
  }
  return held;
}

uint64_t limitFor(int folder, uint64_t sizeLimit, const Holdings& held) {
  struct statvfs space {};
  if (::fstatvfs(folder, &space) != 0) return sizeLimit;
  const uint64_t available = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  return std::min(sizeLimit, (available + held.allocated) / 4);
}

}  // namespace quillmoor::http_cache::internal
