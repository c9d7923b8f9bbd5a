// The locks processes sharing a cache folder take (flock: released by the kernel when a process
// dies, however it dies). The folder's lock ("lock", a private file of the folder) is held to
// reserve room, to rename an entry into place and to sweep; a writer holds its own temporary body
// locked for as long as it lives, so that a sweep can tell a body being written from one whose
// writer is gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/http_cache.h"
#include "platform/net/internal/cache_files.h"

namespace quillmoor::http_cache::internal {

// Holds the folder's lock from construction to destruction; false when it cannot be had (the
// lock file cannot be made, or is not a private regular file).
class FolderLock {
 public:
  explicit FolderLock(int folder);
  explicit operator bool() const { return static_cast<bool>(fd_); }

 private:
  FileHandle fd_;
};

// Takes the writer's lock on its own open temporary body.
bool lockAsWriter(int fd);
// Whether a live writer holds `name` (a temporary file of the folder) locked. A file gone
// meanwhile counts as held (there is nothing to remove); one refused is no writer's.
bool isLockedByAWriter(int folder, const std::string& name);

// The folder's shared account: what every process holds is what the folder holds. Bodies and
// temporary files count at their length (a writer's temporary body is as long as the room it
// reserved); `allocated` is the disk space they take.
struct Holdings {
  uint64_t bytes = 0;
  uint64_t allocated = 0;
};
Holdings holdingsOf(const std::vector<FolderFile>& files);
// The limit in force: `sizeLimit`, but never more than a quarter of the space the file system has
// for the cache (its free space and what the cache takes).
uint64_t limitFor(int folder, uint64_t sizeLimit, const Holdings& held);

}  // namespace quillmoor::http_cache::internal

namespace quillmoor {

// The cache's folder, open: every file is named relative to it.
struct HttpCache::Folder {
  http_cache::internal::FileHandle fd;
};

}  // namespace quillmoor
