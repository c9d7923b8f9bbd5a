/*
 * Appends length-prefixed texts to the last chunk and opens a new one when a text does not fit
 * whole. Reading decodes the prefix at a place and returns a view into the chunk itself, with no
 * copy. Adopting another pool moves only the chunks' pointers, so views into them stay good.
 */
#include "guide/records/text_pool.h"

#include <algorithm>
#include <cstring>

namespace quillmoor::guide {

namespace {

constexpr uint32_t kChunkBytes = 64 * 1024;

size_t prefixSize(uint64_t length) {
  size_t size = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++size;
  }
  return size;
}

}  // namespace

PoolText TextPool::add(std::string_view text) {
  // A text is never longer than 4 GiB here (an XML reader's text length is an int).
  const size_t length = std::min<size_t>(text.size(), UINT32_MAX - 16);
  // The cap above leaves room for the longest prefix, five bytes, so this still fits in 32 bits.
  const size_t needed = prefixSize(length) + length;
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().size < needed) {
    const auto capacity = static_cast<uint32_t>(std::max<size_t>(needed, kChunkBytes));
    chunks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
    bytes_ += capacity;
  }
  Chunk& chunk = chunks_.back();
  const PoolText place{static_cast<uint32_t>(chunks_.size() - 1), chunk.size};
  char* to = chunk.bytes.get() + chunk.size;
  uint64_t rest = length;
  while (rest >= 0x80) {
    *to++ = static_cast<char>(0x80 | (rest & 0x7F));
    rest >>= 7;
  }
  *to++ = static_cast<char>(rest);
  // An empty view may have a null pointer, which memcpy must not get even for zero bytes; the text
  // still takes its prefix byte.
  if (length > 0) std::memcpy(to, text.data(), length);
  chunk.size += static_cast<uint32_t>(needed);
  return place;
}

std::string_view TextPool::at(PoolText at) const {
  const char* from = chunks_[at.chunk].bytes.get() + at.offset;
  uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<uint8_t>(*from++);
    // Low seven bits come first: 0xAC 0x02 is 44 + (2 << 7) = 300.
    length |= uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) break;
  }
  return {from, static_cast<size_t>(length)};
}

uint32_t TextPool::adopt(TextPool&& other) {
  const auto base = static_cast<uint32_t>(chunks_.size());
  if (chunks_.empty()) {
    chunks_ = std::move(other.chunks_);
  } else {
    chunks_.insert(chunks_.end(), std::make_move_iterator(other.chunks_.begin()),
                   std::make_move_iterator(other.chunks_.end()));
  }
  bytes_ += other.bytes_;
  // The moved-from chunks keep their size and capacity but have null bytes, so a later add() would
  // write through null.
  other.chunks_.clear();
  other.bytes_ = 0;
  return base;
}

void TextPool::trim() {
  if (chunks_.empty()) return;
  Chunk& last = chunks_.back();
  if (last.size == last.capacity) return;
  if (last.size == 0) {
    bytes_ -= last.capacity;
    chunks_.pop_back();
    return;
  }
  // Copying ends the views at() gave into the last chunk; places keep their meaning, as offsets do
  // not change.
  auto fitted = std::make_unique_for_overwrite<char[]>(last.size);
  std::memcpy(fitted.get(), last.bytes.get(), last.size);
  bytes_ -= last.capacity - last.size;
  last.bytes = std::move(fitted);
  last.capacity = last.size;
}

}  // namespace quillmoor::guide
