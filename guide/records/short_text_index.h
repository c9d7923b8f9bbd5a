// Finds a short text (a time, a `channel` text) among those a table has numbered, by a hash of its
// bytes: open addressing over slots of eight bytes (the hash's low half and the text's number), at
// most 3/4 full. The texts themselves lie where their owner keeps them; a lookup reads the one
// text a matching hash points at. Several times faster than a node-based map of views, and an
// eighth of its memory.
//
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillmoor::guide {

class ShortTextIndex {
 public:
  static constexpr uint32_t kAbsent = UINT32_MAX;

  static uint64_t hashOf(std::string_view text);

  // The number of the text equal to `text`, whose hash is `hash`, or kAbsent. textAt(n) is the
  // text numbered n.
  template <typename TextAt>
  uint32_t find(std::string_view text, uint64_t hash, const TextAt& textAt) const {
    if (slots_.empty()) return kAbsent;
    const auto low = static_cast<uint32_t>(hash);
    const size_t mask = slots_.size() - 1;
    for (size_t at = low & mask; slots_[at].number != kAbsent; at = (at + 1) & mask) {
      if (slots_[at].hash == low && textAt(slots_[at].number) == text) return slots_[at].number;
    }
    return kAbsent;
  }

  // Starts bringing into the cache where a text of this hash is looked for (only a hint).
  void prefetch(uint64_t hash) const {
    if (!slots_.empty())
      __builtin_prefetch(&slots_[static_cast<uint32_t>(hash) & (slots_.size() - 1)]);
  }

  // REQUIRES: no text equal to the one numbered `number` was added.
  void add(uint64_t hash, uint32_t number);
  // Forgets every text, keeping its room.
  void clear();
  // Room for `count` texts in all, so that adding up to that many never grows the table.
  void reserve(size_t count);

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t number = kAbsent;
  };
  void grow();

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace quillmoor::guide
