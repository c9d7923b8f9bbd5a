/*
 * Computes a body's checksum as a hash of hashes: XXH3 over each block of kBlockBytes, then XXH3
 * over the block sums in order. Bytes that arrive in sequence go through update() and digest();
 * checksumOfFile() gets the same value from a file, hashing blocks on several threads since each
 * stands alone. The two agree only while both cut blocks at the same offsets and count a short
 * last block alike.
 */
#include "platform/net/internal/body_checksum.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "platform/net/internal/cache_files.h"

namespace quillmoor::http_cache::internal {

namespace {

// Hashes the sums as they lie in memory, so block order and the machine's byte order both count.
uint64_t checksumOfList(std::span<const uint64_t> blocks) {
  return XXH3_64bits(blocks.data(), blocks.size_bytes());
}

int coresForThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Hashes blocks [from, to) of the file into `sums`; false when a read fails.
bool hashBlocks(int fd, uint64_t size, size_t from, size_t to, std::vector<uint64_t>& sums) {
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(kBlockBytes, size)));
  for (size_t block = from; block < to; ++block) {
    const uint64_t at = uint64_t{block} * kBlockBytes;
    const std::span<char> bytes(buffer.data(),
                                static_cast<size_t>(std::min<uint64_t>(kBlockBytes, size - at)));
    if (!readAt(fd, bytes, at)) return false;
    sums[block] = XXH3_64bits(bytes.data(), bytes.size());
  }
  return true;
}

}  // namespace

BodyChecksum::BodyChecksum() : block_(XXH3_createState()) {
  XXH3_64bits_reset(block_);
}

BodyChecksum::~BodyChecksum() {
  XXH3_freeState(block_);
}

void BodyChecksum::update(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const size_t take = std::min(bytes.size(), kBlockBytes - inBlock_);
    XXH3_64bits_update(block_, bytes.data(), take);
    inBlock_ += take;
    bytes = bytes.subspan(take);
    // A full block is closed at once, so chunk sizes never affect the result.
    if (inBlock_ == kBlockBytes) {
      blocks_.push_back(XXH3_64bits_digest(block_));
      XXH3_64bits_reset(block_);
      inBlock_ = 0;
    }
  }
}

// Leaves the running block untouched, so update() may go on after a mid-body checkpoint.
uint64_t BodyChecksum::digest() const {
  if (inBlock_ == 0) return checksumOfList(blocks_);
  std::vector<uint64_t> all(blocks_);
  all.push_back(XXH3_64bits_digest(block_));
  return checksumOfList(all);
}

std::optional<uint64_t> checksumOfFile(int fd, uint64_t size) {
  const size_t blocks = static_cast<size_t>((size + kBlockBytes - 1) / kBlockBytes);
  std::vector<uint64_t> sums(blocks);
  // Two blocks a thread at least: a thread costs about what hashing a block does.
  const size_t threads = std::clamp<size_t>(
      std::min<size_t>(static_cast<size_t>(coresForThisProcess()), blocks / 2), 1, 64);
  std::atomic<bool> failed = false;
  // With 8 cores, 11 blocks make 5 shares: 0-1, 2-3, 4-5, 6-7 and 8-10. They never overlap, so
  // sums needs no lock.
  auto share = [&](size_t t) {
    if (!hashBlocks(fd, size, blocks * t / threads, blocks * (t + 1) / threads, sums)) {
      failed = true;
    }
  };
  std::vector<std::thread> helpers;
  size_t next = 1;
  for (; next < threads; ++next) {
    try {
      helpers.emplace_back(share, next);
    } catch (const std::system_error&) {
      break;  // no thread to be had (an address-space limit, say): this one does the rest
    }
  }
  share(0);
  for (size_t t = next; t < threads; ++t) share(t);
  // The helpers use this frame's locals, so all must end before the result is read or returned.
  for (std::thread& helper : helpers) helper.join();
  if (failed) return std::nullopt;
  return checksumOfList(sums);
}

}  // namespace quillmoor::http_cache::internal
