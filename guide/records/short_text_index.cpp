/*
 * Linear probing over a power-of-two table: the hash's low 32 bits masked by the size give the
 * first slot, and a collision moves on to the next, wrapping at the end.
 */
#include "guide/records/short_text_index.h"

#include <algorithm>
#include <utility>

#include <xxhash.h>

namespace quillmoor::guide {

namespace {

constexpr size_t kFirstSlots = 256;

}  // namespace

uint64_t ShortTextIndex::hashOf(std::string_view text) {
  return XXH3_64bits(text.data(), text.size());
}

void ShortTextIndex::add(uint64_t hash, uint32_t number) {
  if (slots_.empty()) slots_.resize(kFirstSlots);
  // Growing before the probe keeps a quarter of the slots free, so the search for a free one ends:
  // 256 slots take 192 texts, and the 193rd doubles the table.
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  const auto low = static_cast<uint32_t>(hash);
  const size_t mask = slots_.size() - 1;
  size_t at = low & mask;
  while (slots_[at].number != kAbsent) at = (at + 1) & mask;
  slots_[at] = {low, number};
  ++used_;
}

void ShortTextIndex::reserve(size_t count) {
  if (slots_.empty()) slots_.resize(kFirstSlots);
  while (count * 4 > slots_.size() * 3) grow();
}

void ShortTextIndex::clear() {
  if (used_ == 0) return;
  std::fill(slots_.begin(), slots_.end(), Slot{});
  used_ = 0;
}

void ShortTextIndex::grow() {
  std::vector<Slot> slots(slots_.size() * 2);
  const size_t mask = slots.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.number == kAbsent) continue;
    size_t at = slot.hash & mask;
    while (slots[at].number != kAbsent) at = (at + 1) & mask;
    // The stored half hash is enough to place a slot again, so growing reads no text.
    slots[at] = slot;
  }
  slots_ = std::move(slots);
}

}  // namespace quillmoor::guide
