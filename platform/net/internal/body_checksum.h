// The checksum of a cache body, made to be checked by several threads at once: XXH3 (64 bits) of
// each block of kBlockBytes (the last one may be shorter), then XXH3 (64 bits) over the blocks'
// checksums in their order. Each block is hashed apart from the others, so that a body is
// verified on as many cores as the process may use; the checksum over the list, in order, still
// tells a block changed, cut, dropped or moved.
//
// A BodyChecksum is used by one thread at a time; checksumOfFile() may be called from any.
#pragma once

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillmoor::http_cache::internal {

inline constexpr size_t kBlockBytes = 256 * 1024;

// The checksum of bytes given in order, in pieces of any size.
class BodyChecksum {
 public:
  BodyChecksum();
  ~BodyChecksum();
  BodyChecksum(const BodyChecksum&) = delete;
  BodyChecksum& operator=(const BodyChecksum&) = delete;

  void update(std::span<const char> bytes);
  // The checksum of every byte given so far (a body's first bytes have the checksum the same
  // bytes would have as a whole body).
  uint64_t digest() const;

 private:
  XXH3_state_t* block_;           // the block being filled
  size_t inBlock_ = 0;            // its bytes so far
  std::vector<uint64_t> blocks_;  // the checksums of the blocks filled
};

// The checksum of the first `size` bytes of the open file `fd`, its blocks read and hashed by
// several threads at once (as many as the process's cores, each given two blocks at least); none
// when a read fails or the file ends first. Memory: one block a thread.
std::optional<uint64_t> checksumOfFile(int fd, uint64_t size);

}  // namespace quillmoor::http_cache::internal
