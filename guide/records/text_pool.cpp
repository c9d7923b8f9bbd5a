/*
 * Packs length-prefixed texts into large chunks, either for one thread or for several writers
 * sharing one copy of each distinct text. With several, a text's hash picks a shard, whose table
 * gives the place of an equal text; failing that, the writer appends the text to the chunk it
 * currently holds. Chunks change hands under a second lock, which may be taken while a shard's
 * lock is held, so code holding the chunk lock must not go on to take a shard's. Writers hand
 * their chunks back before take() empties the tables and moves the chunks out as a plain pool.
 */
#include "guide/records/text_pool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include <xxhash.h>

namespace quillmoor::guide {

namespace {

constexpr uint32_t kChunkBytes = 64 * 1024;

// A shard's table at first; it doubles. Its first table is past the sizes the allocator keeps in
// each thread's own cache (1032 bytes in glibc), where a table left behind as it grew stayed.
constexpr size_t kShardSlots = 128;
// A chunk with less room than this left is full: the next texts, often longer, go elsewhere.
constexpr uint32_t kSpareRoom = 1024;
constexpr size_t kLongestText = TextPool::kLongestText;

// Must agree with writePrefix byte for byte, since room is checked with this count: 127 takes one
// byte, 128 takes two.
size_t prefixSize(uint64_t length) {
  size_t size = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++size;
  }
  return size;
}

// Writes `length` as the pool's length prefix at `to`; the byte after it.
char* writePrefix(char* to, uint64_t length) {
  // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300 becomes
  // 0xAC, 0x02.
  while (length >= 0x80) {
    *to++ = static_cast<char>(0x80 | (length & 0x7F));
    length >>= 7;
  }
  *to++ = static_cast<char>(length);
  return to;
}

// The text whose length prefix lies at `from`.
std::string_view readText(const char* from) {
  uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<uint8_t>(*from++);
    length |= uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) break;
  }
  return {from, static_cast<size_t>(length)};
}

}  // namespace

void TextPool::reserve(size_t bytes) {
  if (bytes == 0 || (!chunks_.empty() && chunks_.back().capacity - chunks_.back().size >= bytes)) {
    return;
  }
  const auto capacity = static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX));
  chunks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
  bytes_ += capacity;
}

void TextPool::addChunk(size_t needed) {
  const auto capacity = static_cast<uint32_t>(std::max<size_t>(needed, kChunkBytes));
  chunks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
  bytes_ += capacity;
}

std::string_view TextPool::at(PoolText at) const {
  return readText(chunks_[at.chunk].bytes.get() + at.offset);
}

uint32_t TextPool::adopt(TextPool&& other) {
  // Taken before the move, while it still counts only this pool's chunks: with 5 here, a place in
  // the other pool's chunk 2 is found in chunk 7 afterwards.
  const auto base = static_cast<uint32_t>(chunks_.size());
  if (chunks_.empty()) {
    chunks_ = std::move(other.chunks_);
  } else {
    chunks_.insert(chunks_.end(), std::make_move_iterator(other.chunks_.begin()),
                   std::make_move_iterator(other.chunks_.end()));
  }
  bytes_ += other.bytes_;
  other.chunks_.clear();
  other.bytes_ = 0;
  return base;
}

void TextPool::trim() {
  if (chunks_.empty()) return;
  // A last chunk that was reserved but never written is dropped whole.
  if (chunks_.back().size == 0) {
    bytes_ -= chunks_.back().capacity;
    chunks_.pop_back();
    return;
  }
  fit(static_cast<uint32_t>(chunks_.size() - 1));
}

// Copies the used bytes into a smaller allocation, so views and pointers into the old one dangle,
// while a PoolText stays good because chunk index and offset do not change.
void TextPool::fit(uint32_t index) {
  Chunk& chunk = chunks_[index];
  if (chunk.size == chunk.capacity) return;
  auto fitted = std::make_unique_for_overwrite<char[]>(std::max<uint32_t>(chunk.size, 1));
  if (chunk.size > 0) std::memcpy(fitted.get(), chunk.bytes.get(), chunk.size);
  bytes_ -= chunk.capacity - chunk.size;
  chunk.bytes = std::move(fitted);
  chunk.capacity = chunk.size;
}

SharedTextPool::SharedTextPool() : shards_(std::make_unique<Shard[]>(size_t{1} << kShardBits)) {}

SharedTextPool::~SharedTextPool() = default;

uint64_t SharedTextPool::hashOf(std::string_view text) {
  // Hashes only what intern keeps after its cut, so texts that are stored alike also hash alike.
  return XXH3_64bits(text.data(), std::min<size_t>(text.size(), kLongestText));
}

void SharedTextPool::prefetch(uint64_t hash) const {
  // The top six bits choose the shard and the low 32 the slot, so texts gathered in one shard
  // still spread over its table.
  const Shard& shard = shards_[hash >> (64 - kShardBits)];
  const Slot* slots = shard.seenSlots.load(std::memory_order_relaxed);
  if (slots)
    __builtin_prefetch(
        slots + (static_cast<uint32_t>(hash) & shard.seenMask.load(std::memory_order_relaxed)));
}

void SharedTextPool::publish(Shard& shard) {
  shard.seenSlots.store(shard.slots.empty() ? nullptr : shard.slots.data(),
                        std::memory_order_relaxed);
  shard.seenMask.store(shard.slots.empty() ? 0 : shard.slots.size() - 1, std::memory_order_relaxed);
}

PoolText SharedTextPool::Writer::intern(std::string_view text, uint64_t hash, bool& added) {
  const size_t length = std::min<size_t>(text.size(), kLongestText);
  text = text.substr(0, length);
  const auto low = static_cast<uint32_t>(hash);
  Shard& shard = pool_->shards_[hash >> (64 - kShardBits)];
  MutexLock lock(shard.mutex);
  if (shard.slots.empty()) {
    shard.slots.resize(kShardSlots);
    publish(shard);
  }
  const size_t mask = shard.slots.size() - 1;
  size_t at = low & mask;
  for (; shard.slots[at].place.present(); at = (at + 1) & mask) {
    const Slot& slot = shard.slots[at];
    // The half hash only spares reading most texts that differ; equal bytes decide, so a collision
    // just probes further.
    if (slot.hash != low) continue;
    if (readText(pool_->chunkBytes(slot.place.chunk) + slot.place.offset) == text) {
      added = false;
      return slot.place;
    }
  }
  // Written under the shard's lock, so that two writers never both add it.
  const PoolText place = write(text);
  // The loop stopped at this free slot, so it must be filled before grow replaces the table.
  // Growing past 3/4 (the 97th text of 128 slots) leaves free slots for the next probe to stop at.
  shard.slots[at] = {low, place};
  added = true;
  if (++shard.used * 4 > shard.slots.size() * 3) grow(shard);
  return place;
}

PoolText SharedTextPool::Writer::write(std::string_view text) {
  const size_t needed = prefixSize(text.size()) + text.size();
  // The writer appends without the chunk lock, because no other writer holds this chunk; the lock
  // is needed only to change chunks.
  if (!bytes_ || capacity_ - size_ < needed) pool_->giveChunk(*this, needed);
  const PoolText place{chunk_, size_};
  char* to = writePrefix(bytes_ + size_, text.size());
  if (!text.empty()) std::memcpy(to, text.data(), text.size());
  size_ += static_cast<uint32_t>(needed);
  return place;
}

void SharedTextPool::Writer::handBack() {
  if (bytes_) pool_->takeBack(*this);
}

void SharedTextPool::grow(Shard& shard) {
  std::vector<Slot> slots(shard.slots.size() * 2);
  const size_t mask = slots.size() - 1;
  for (const Slot& slot : shard.slots) {
    if (!slot.place.present()) continue;
    size_t at = slot.hash & mask;
    while (slots[at].place.present()) at = (at + 1) & mask;
    slots[at] = slot;
  }
  shard.slots = std::move(slots);
  publish(shard);
}

void SharedTextPool::giveChunk(Writer& writer, size_t needed) {
  MutexLock lock(chunksMutex_);
  if (writer.bytes_) {
    // While a writer holds a chunk, only the writer's own size is current, so it is recorded here
    // before the chunk is let go.
    chunks_.chunks_[writer.chunk_].size = writer.size_;
    if (writer.capacity_ - writer.size_ >= kSpareRoom) spare_.push_back(writer.chunk_);
  }
  // A spare chunk with room, else a new one.
  for (size_t i = spare_.size(); i-- > 0;) {
    TextPool::Chunk& chunk = chunks_.chunks_[spare_[i]];
    if (chunk.capacity - chunk.size >= needed) {
      writer.chunk_ = spare_[i];
      writer.bytes_ = chunk.bytes.get();
      writer.size_ = chunk.size;
      writer.capacity_ = chunk.capacity;
      spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
  // A text too big for 64 KiB gets a chunk of exactly its size.
  const auto capacity = static_cast<uint32_t>(std::max<size_t>(needed, kChunkBytes));
  chunks_.chunks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
  chunks_.bytes_ += capacity;
  writer.chunk_ = static_cast<uint32_t>(chunks_.chunks_.size() - 1);
  setChunkBytes(writer.chunk_, chunks_.chunks_.back().bytes.get());
  writer.bytes_ = chunks_.chunks_.back().bytes.get();
  writer.size_ = 0;
  writer.capacity_ = capacity;
}

namespace {

// The segment of the chunk directory that holds `chunk`'s entry, and the entry's place in it.
std::pair<int, uint32_t> directoryPlace(uint32_t chunk, int firstBits) {
  const uint64_t at = uint64_t{chunk} + (uint64_t{1} << firstBits);
  const int segment = std::bit_width(at) - 1 - firstBits;
  return {segment, static_cast<uint32_t>(at - (uint64_t{1} << (segment + firstBits)))};
}

}  // namespace

const char* SharedTextPool::chunkBytes(uint32_t chunk) const {
  const auto [segment, entry] = directoryPlace(chunk, kFirstSegmentBits);
  return segments_[segment][entry];
}

void SharedTextPool::setChunkBytes(uint32_t chunk, const char* bytes) {
  const auto [segment, entry] = directoryPlace(chunk, kFirstSegmentBits);
  if (!segments_[segment]) {
    // Left uninitialised: an entry is read only through a place in its chunk, which exists only
    // once the entry is set.
    segments_[segment] =
        std::make_unique_for_overwrite<const char*[]>(size_t{1} << (segment + kFirstSegmentBits));
  }
  segments_[segment][entry] = bytes;
}

void SharedTextPool::takeBack(Writer& writer) {
  MutexLock lock(chunksMutex_);
  chunks_.chunks_[writer.chunk_].size = writer.size_;
  if (writer.capacity_ - writer.size_ >= kSpareRoom) spare_.push_back(writer.chunk_);
  // With no chunk held, a second handBack does nothing and the next write asks for a chunk.
  writer.chunk_ = PoolText::kNone;
  writer.bytes_ = nullptr;
  writer.size_ = writer.capacity_ = 0;
}

TextPool SharedTextPool::take() {
  for (size_t i = 0; i < (size_t{1} << kShardBits); ++i) {
    Shard& shard = shards_[i];
    MutexLock lock(shard.mutex);
    // Swapping with an empty vector frees the memory, which clear() would keep; publish then stops
    // prefetch from using the old address.
    std::vector<Slot>().swap(shard.slots);
    shard.used = 0;
    publish(shard);
  }
  MutexLock lock(chunksMutex_);
  // The directory goes before fit moves any bytes, so it keeps no pointer to a freed chunk.
  for (auto& segment : segments_) segment.reset();
  // The room writers left unused is given back where it is worth a copy: in the chunks they
  // were writing when they stopped, not in those with a few bytes left at the end.
  for (const uint32_t spare : spare_) {
    const TextPool::Chunk& chunk = chunks_.chunks_[spare];
    // A 64 KiB chunk is copied only when more than 8 KiB of it is unused.
    if (chunk.capacity - chunk.size > chunk.capacity / 8) chunks_.fit(spare);
  }
  spare_.clear();
  // Chunks keep their order, so places handed out earlier read the same in the returned pool,
  // while numbering here restarts at 0.
  return std::exchange(chunks_, TextPool());
}

}  // namespace quillmoor::guide
