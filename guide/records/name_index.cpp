/*
 * Builds a counting-sort index from byte pairs to name positions in two passes, then answers a
 * lookup with the shortest list among the text's pairs. Both sides find a pair's list through
 * bucket(), so they must go on sharing it.
 */
#include "guide/records/name_index.h"

#include <algorithm>

namespace quillmoor::guide {

uint32_t NameIndex::bucket(char first, char second) {
  // Through uint8_t first: a negative char would sign-extend and overwrite the other byte's bits.
  const uint32_t pair =
      static_cast<uint32_t>(static_cast<uint8_t>(first)) << 8 | static_cast<uint8_t>(second);
  return (pair * 2654435761u) >> (32 - kBucketBits);
}

NameIndex::NameIndex(std::span<const std::string_view> names) : starts_(kBuckets + 1, 0) {
  // Two passes over the names: count each bucket's names, then place them. A name is listed once
  // in a bucket however often its pairs fall there.
  std::vector<uint32_t> last(kBuckets, UINT32_MAX);
  auto eachBucket = [&](auto&& visit) {
    // Refilled for each pass: a bucket whose only name is 5 still holds 5 after counting, and
    // placing would skip it.
    std::fill(last.begin(), last.end(), UINT32_MAX);
    for (uint32_t position = 0; position < names.size(); ++position) {
      const std::string_view name = names[position];
      for (size_t i = 1; i < name.size(); ++i) {
        const uint32_t b = bucket(name[i - 1], name[i]);
        if (last[b] == position) continue;
        last[b] = position;
        visit(b, position);
      }
    }
  };
  // Counted one slot up, so that summing turns counts 2, 0, 3 into starts 0, 2, 2, 5.
  eachBucket([&](uint32_t b, uint32_t) { ++starts_[b + 1]; });
  for (uint32_t b = 0; b < kBuckets; ++b) starts_[b + 1] += starts_[b];
  positions_.resize(starts_[kBuckets]);
  std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
  eachBucket([&](uint32_t b, uint32_t position) { positions_[next[b]++] = position; });
}

std::optional<std::span<const uint32_t>> NameIndex::candidates(std::string_view text) const {
  if (text.size() < 2) return std::nullopt;
  uint32_t best = bucket(text[0], text[1]);
  for (size_t i = 2; i < text.size(); ++i) {
    const uint32_t b = bucket(text[i - 1], text[i]);
    // An empty bucket wins and gives an empty span: no name holds the text.
    if (starts_[b + 1] - starts_[b] < starts_[best + 1] - starts_[best]) best = b;
  }
  return std::span<const uint32_t>(positions_.data() + starts_[best],
                                   starts_[best + 1] - starts_[best]);
}

}  // namespace quillmoor::guide
