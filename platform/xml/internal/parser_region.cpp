/*
 * Hands out memory by moving an offset through one mapped region, with malloc as the fallback for
 * what does not fit. expat calls the suite's plain functions, which pass each call to the thread's
 * region in use, or to the heap when there is none. Region and heap blocks are told apart by
 * address alone, so a region block must come back while its own region is in use.
 */
#include "platform/xml/internal/parser_region.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMOOR_PARSER_REGION_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMOOR_PARSER_REGION_ON_HEAP 1
#endif
#endif

namespace quillmoor::xml::internal {

namespace {

// Each block has a header before it: its size, padded so that blocks stay aligned as malloc's.
constexpr size_t kAlign = 16;
constexpr size_t kHeader = kAlign;

size_t rounded(size_t bytes) {
  return (bytes + kAlign - 1) & ~(kAlign - 1);
}

// Valid for region blocks only: a block from malloc has no header before it.
size_t& sizeOf(void* block) {
  return *reinterpret_cast<size_t*>(static_cast<char*>(block) - kHeader);
}

thread_local ParserRegion* tInUse = nullptr;

// The region kept on a thread that keepOnThisThread() asked for, between one parser and the next;
// unmapped when the thread ends.
struct KeptRegion {
  bool keeping = false;
  char* start = nullptr;
  size_t size = 0;

  void release() {
    if (start) ::munmap(start, size);
    start = nullptr;
    size = 0;
  }
  ~KeptRegion() { release(); }
};

thread_local KeptRegion tKept;

void* regionMalloc(size_t bytes) {
  return tInUse ? tInUse->allocate(bytes) : std::malloc(bytes);
}

void* regionRealloc(void* block, size_t bytes) {
  return tInUse ? tInUse->reallocate(block, bytes) : std::realloc(block, bytes);
}

void regionFree(void* block) {
  if (tInUse) {
    tInUse->release(block);
  } else {
    std::free(block);
  }
}

constexpr XML_Memory_Handling_Suite kSuite{&regionMalloc, &regionRealloc, &regionFree};

}  // namespace

ParserRegion::ParserRegion(size_t bytes) {
#ifdef QUILLMOOR_PARSER_REGION_ON_HEAP
  // The address sanitizer sees heap blocks only: every block comes from the heap.
  bytes = 0;
#endif
  if (bytes == 0) return;
  // Only a kept region of exactly this size is taken over; its old contents are still in it, so
  // blocks are not zeroed.
  if (tKept.start && tKept.size == bytes) {
    start_ = std::exchange(tKept.start, nullptr);
    size_ = std::exchange(tKept.size, 0);
    return;
  }
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return;
  start_ = static_cast<char*>(mapped);
  size_ = bytes;
}

ParserRegion::~ParserRegion() {
  if (!start_) return;
  // At most one region is kept per thread; a second one ending here is unmapped.
  if (tKept.keeping && !tKept.start) {
    tKept.start = start_;
    tKept.size = size_;
    return;
  }
  ::munmap(start_, size_);
}

void ParserRegion::keepOnThisThread() {
  tKept.keeping = true;
}

void ParserRegion::releaseKeptOnThisThread() {
  tKept.release();
}

const XML_Memory_Handling_Suite* ParserRegion::suite() {
  return &kSuite;
}

ParserRegion::Use::Use(ParserRegion* region) : before_(tInUse) {
  tInUse = region;
}

ParserRegion::Use::~Use() {
  tInUse = before_;
}

bool ParserRegion::holds(const void* block) const {
  const char* at = static_cast<const char*>(block);
  return start_ && at >= start_ && at < start_ + size_;
}

void* ParserRegion::allocate(size_t bytes) {
  if (!start_ || bytes > size_) return std::malloc(bytes);
  // In an empty region, 100 bytes round to 112 and need 128 with the header: the block starts at
  // 16 and used_ becomes 128. The check against size_ above keeps the rounding from wrapping.
  const size_t need = kHeader + rounded(std::max<size_t>(bytes, 1));
  if (need > size_ - used_) return std::malloc(bytes);
  char* block = start_ + used_ + kHeader;
  used_ += need;
  sizeOf(block) = bytes;
  last_ = block;
  return block;
}

void* ParserRegion::reallocate(void* block, size_t bytes) {
  if (!block) return allocate(bytes);
  if (!holds(block)) return std::realloc(block, bytes);
  char* at = static_cast<char*>(block);
  const size_t from = static_cast<size_t>(at - start_);
  // The last block grows or shrinks where it stands: at offset 16, going from 100 to 200 bytes
  // moves used_ from 128 to 224.
  if (at == last_ && bytes <= size_ - from && rounded(std::max<size_t>(bytes, 1)) <= size_ - from) {
    sizeOf(block) = bytes;
    used_ = from + rounded(std::max<size_t>(bytes, 1));
    return block;
  }
  void* moved = allocate(bytes);
  if (!moved) return nullptr;
  std::memcpy(moved, block, std::min(sizeOf(block), bytes));
  // If the new block came from the region, last_ is now that one and the old space stays used; if
  // it came from the heap, an old last block is still given back.
  release(block);
  return moved;
}

void ParserRegion::release(void* block) {
  if (!block) return;
  if (!holds(block)) return std::free(block);
  if (block == last_) {
    used_ = static_cast<size_t>(static_cast<char*>(block) - start_) - kHeader;
    // The block before this one is not known, so freeing it next gives no space back.
    last_ = nullptr;
  }
}

}  // namespace quillmoor::xml::internal
