// Texts written one after another into chunks that never move, each read back by where it lies.
// A guide's titles and descriptions live here: one allocation per 64 KiB of texts, where a string
// each costs a header, a pointer and the allocator's rounding.
//
// Each text is its length (LEB128) followed by its bytes, so a place is eight bytes. Written by one
// thread; once handed to a GuideBlock it is only read, by any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/mutex.h"

namespace quillmoor::guide {

// Where a text lies in a pool, or no text.
struct PoolText {
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t chunk = kNone;
  uint32_t offset = 0;

  bool present() const { return chunk != kNone; }
};

class TextPool {
 public:
  PoolText add(std::string_view text) {
    text = text.substr(0, std::min(text.size(), kLongestText));
    const size_t needed = bytesFor(text);
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().size < needed) {
      addChunk(needed);
    }
    Chunk& chunk = chunks_.back();
    const PoolText place{static_cast<uint32_t>(chunks_.size() - 1), chunk.size};
    char* to = chunk.bytes.get() + chunk.size;
    uint64_t length = text.size();
    for (; length >= 0x80; length >>= 7) *to++ = static_cast<char>(0x80 | (length & 0x7F));
    *to++ = static_cast<char>(length);
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    chunk.size += static_cast<uint32_t>(needed);
    return place;
  }
  // The bytes add(text) writes: its length prefix and its bytes.
  static size_t bytesFor(std::string_view text) {
    const size_t length = std::min(text.size(), kLongestText);
    size_t prefix = 1;
    for (size_t rest = length; rest >= 0x80; rest >>= 7) ++prefix;
    return prefix + length;
  }
  // A text is never longer than 4 GiB here (an XML reader's text length is an int): the rest of
  // a longer one is left out.
  static constexpr size_t kLongestText = UINT32_MAX - 16;
  // Makes room for texts of `bytes` bytes in all (as bytesFor counts them) to be added with no
  // further allocation: when the last chunk has less room left, a chunk of exactly that size
  // follows it, so that a pool reserved for what it is given holds no unused room to trim.
  void reserve(size_t bytes);
  // REQUIRES: `at` came from this pool (or from one it adopted, moved on by the adoption's base).
  std::string_view at(PoolText at) const;
  std::optional<std::string_view> find(PoolText at) const {
    return at.present() ? std::optional<std::string_view>(this->at(at)) : std::nullopt;
  }

  // Moves `other`'s chunks to the end of this pool: what lay at chunk c there lies at chunk
  // base + c here, base being the answer.
  uint32_t adopt(TextPool&& other);
  // Gives back the room the last chunk has not used.
  void trim();
  // The bytes the chunks hold, used or not.
  uint64_t bytes() const { return bytes_; }

 private:
  friend class SharedTextPool;
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    uint32_t size = 0;
    uint32_t capacity = 0;
  };
  // Gives back the room chunk `index` has not used.
  void fit(uint32_t index);
  // A new last chunk, with room for `needed` bytes at least.
  void addChunk(size_t needed);

  std::vector<Chunk> chunks_;
  uint64_t bytes_ = 0;
};

// One load's titles and descriptions, written by several threads at once, each distinct text
// once. A thread adds through a Writer of its own, which writes into chunks nobody else writes
// to, and finds a text equal to the one it adds, whoever wrote it, by a hash of its bytes in a
// table split into shards, each under a lock of its own (a parser rarely waits: 64 shards). A
// place handed out stays valid (chunks never move) and lies, once taken, in the same chunk of the
// pool take() gives.
//
// The table costs 12 bytes a distinct text at most 3/4 full (a slot holds the text's place and
// half its hash; its bytes are found through a directory of the chunks), while the load reads;
// take() frees it. Any thread may use the pool; each Writer is used by one thread at a time.
class SharedTextPool {
 public:
  class Writer {
   public:
    explicit Writer(SharedTextPool& pool) : pool_(&pool) {}
    ~Writer() { handBack(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The place of the text equal to `text`, written now (`added`) or met before; `hash` is
    // hashOf(text).
    PoolText intern(std::string_view text, uint64_t hash, bool& added);
    PoolText intern(std::string_view text, bool& added) {
      return intern(text, hashOf(text), added);
    }
    void prefetch(uint64_t hash) const { pool_->prefetch(hash); }
    // Gives the room left in its chunk back to the pool, for the next writer.
    void handBack();

   private:
    friend class SharedTextPool;
    PoolText write(std::string_view text);

    SharedTextPool* pool_;
    uint32_t chunk_ = PoolText::kNone;
    char* bytes_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
  };

  // The hash a text is found by (of its first 4 GiB, all a place holds).
  static uint64_t hashOf(std::string_view text);
  // Starts bringing into the cache where the text of this hash is looked for, so that an intern
  // of it a little later does not wait for memory. Only a hint: it changes nothing.
  void prefetch(uint64_t hash) const;

  SharedTextPool();
  ~SharedTextPool();
  SharedTextPool(const SharedTextPool&) = delete;
  SharedTextPool& operator=(const SharedTextPool&) = delete;

  // Every text added so far, as one pool, and the table emptied: the pool starts again.
  // REQUIRES: every writer handed its chunk back and adds nothing until this returns.
  TextPool take() EXCLUDES(chunksMutex_);

 private:
  struct Slot {
    uint32_t hash = 0;  // the low half of its hash
    PoolText place;     // none: the slot is free
  };
  // Where the chunks' bytes lie, by chunk: segments of 64, 128, 256... entries that never move,
  // so that a writer reads a text through it while another adds a chunk. An entry is written once,
  // under chunksMutex_, before any slot names its chunk; a slot is read under its shard's lock,
  // taken after the slot was written, so the entry it names is seen.
  static constexpr int kFirstSegmentBits = 6;
  static constexpr int kSegments = 33 - kFirstSegmentBits;  // every chunk index below 2^32
  const char* chunkBytes(uint32_t chunk) const;
  void setChunkBytes(uint32_t chunk, const char* bytes) REQUIRES(chunksMutex_);
  struct Shard {
    Mutex mutex;
    std::vector<Slot> slots GUARDED_BY(mutex);
    size_t used GUARDED_BY(mutex) = 0;
    // The slots and their mask as last set, read without the lock by prefetch() alone: a stale
    // pair only makes the hint miss.
    std::atomic<const Slot*> seenSlots{nullptr};
    std::atomic<size_t> seenMask{0};
  };
  // Publishes the shard's slots to prefetch().
  static void publish(Shard& shard) REQUIRES(shard.mutex);
  static constexpr int kShardBits = 6;

  // A chunk with room for `needed` bytes for writer: one handed back, or a new one.
  void giveChunk(Writer& writer, size_t needed) EXCLUDES(chunksMutex_);
  void takeBack(Writer& writer) EXCLUDES(chunksMutex_);
  static void grow(Shard& shard) REQUIRES(shard.mutex);

  std::unique_ptr<Shard[]> shards_;
  std::unique_ptr<const char*[]> segments_[kSegments];
  Mutex chunksMutex_;
  TextPool chunks_ GUARDED_BY(chunksMutex_);
  std::vector<uint32_t> spare_ GUARDED_BY(chunksMutex_);  // chunks handed back with room left
};

}  // namespace quillmoor::guide
