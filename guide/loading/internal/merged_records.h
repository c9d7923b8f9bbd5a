// The records of a document merged so far, in one EpgListBuilder, with the memory they hold
// charged and published for other threads (the load's progress). Used by one thread at a time:
// the ordered merge's, under its lock, while parsers run; the reader's before and after.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "guide/loading/epg_list_builder.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/memory_account.h"

namespace quillmoor::guide::internal {

struct MergedRecords {
  MergedRecords(Instant loadTime, const std::vector<std::string>& watchedIds, MemoryAccount* memory)
      : builder(loadTime), charge(memory) {
    if (!watchedIds.empty()) builder.watch(watchedIds);
  }

  // After the builder changed: its held bytes are charged, and its figures published.
  void note() {
    held.store(builder.heldBytes(), std::memory_order_relaxed);
    programmes.store(builder.programmesRead(), std::memory_order_relaxed);
    charge.set(builder.heldBytes());
  }

  EpgListBuilder builder;
  MemoryCharge charge;                  // the builder's held bytes
  std::atomic<uint64_t> held{0};        // builder.heldBytes() as of the last note
  std::atomic<uint64_t> programmes{0};  // builder.programmesRead(), likewise
};

}  // namespace quillmoor::guide::internal
