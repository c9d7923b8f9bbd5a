// Which of a table's folded display names may hold a text, without reading them all: for each pair
// of adjacent bytes, the positions of the names that hold it. A name that holds a text holds each
// of its byte pairs, so the names listed under the text's rarest pair are all the names that can
// hold it (and perhaps some that do not, whose pairs share a bucket). Immutable once built.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillmoor::guide {

class NameIndex {
 public:
  // `names[i]` is the name at position i.
  explicit NameIndex(std::span<const std::string_view> names);

  // The positions, in ascending order, of every name that may hold `text`; none when the text is
  // too short for the index to narrow anything (fewer than two bytes), and every name must be read.
  std::optional<std::span<const uint32_t>> candidates(std::string_view text) const;

 private:
  static constexpr int kBucketBits = 14;
  static constexpr uint32_t kBuckets = 1u << kBucketBits;
  static uint32_t bucket(char first, char second);

  // Bucket b's positions are positions_[starts_[b], starts_[b + 1]).
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> positions_;
};

}  // namespace quillmoor::guide
