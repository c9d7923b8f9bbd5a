// The memory of one expat parser: a region mapped for the parser alone, handed out from its
// start, and unmapped with the parser. A parser's buffers and tables are few and live as long as
// it does, so nothing is reused but the last block given (a buffer that grows in place). What
// the region cannot hold comes from the general heap, and goes back there.
//
// Why not the heap: a parser's small blocks, freed when it ends, stay in the allocator's
// per-thread caches, which the allocator never trims; on threads that parse piece after piece,
// those blocks lay between a load's records and kept their pages from being given back.
//
// expat's memory functions take no context: the region in use is the calling thread's, set by
// a Use for as long as the thread calls into that parser (the reader does, around each call).
//
// A thread that reads piece after piece keeps its last region for the next one (keepOnThisThread):
// mapping a region, faulting its pages in and unmapping it for every piece cost more than the
// piece's parse on many cores (each unmapping stops every core the process runs on). What is kept
// is given back when the thread goes idle (releaseKeptOnThisThread) or ends.
#pragma once

#include <expat.h>

#include <cstddef>

namespace quillmoor::xml::internal {

class ParserRegion {
 public:
  static constexpr size_t kRegionBytes = 1 << 20;

  // Maps the region (of `bytes`, a multiple of the page size); when that fails, every block
  // comes from the heap.
  explicit ParserRegion(size_t bytes = kRegionBytes);
  ~ParserRegion();
  ParserRegion(const ParserRegion&) = delete;
  ParserRegion& operator=(const ParserRegion&) = delete;

  // From now on, a region that ends on this thread is kept for the next one made here.
  static void keepOnThisThread();
  // Unmaps the region kept on this thread, if any (it still keeps the next one).
  static void releaseKeptOnThisThread();

  // The functions to make a parser with, which take blocks from the region in use.
  static const XML_Memory_Handling_Suite* suite();

  // Makes `region` the calling thread's region in use until it ends (the one before it after).
  class Use {
   public:
    explicit Use(ParserRegion* region);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ParserRegion* before_;
  };

  // The bytes handed out from the region (blocks and their headers), freed blocks at its end
  // given back.
  size_t usedBytes() const { return used_; }

  void* allocate(size_t bytes);
  void* reallocate(void* block, size_t bytes);
  void release(void* block);

 private:
  bool holds(const void* block) const;

  char* start_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
  char* last_ = nullptr;  // the last block handed out, while it is the region's end
};

}  // namespace quillmoor::xml::internal
