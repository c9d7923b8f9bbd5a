// Builds the channel maps to store from a guide's records, as they are read.
//
// A programme is kept when its `stop` text parses and is strictly later than the load time; kept
// programmes are grouped under their `channel` (the empty id when they have none) in document
// order. Channels are indexed by id, a later channel with an equal id replacing the earlier one's
// name and icon; ids compare under canonical equivalence. The result has one channel map per
// declared channel that kept any programme, in the order in which each id was first declared.
//
// Records may arrive in any interleaving; programmes of channels declared later still join them.
// Memory held is that of the kept programmes. It counts what it is given and what it drops, by
// reason, as it goes (takeFigures). One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "guide/loading/load_figures.h"
#include "guide/loading/load_outcome.h"
#include "guide/records/records.h"
#include "guide/time/guide_time_parser.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/value.h"

namespace quillmoor::guide {

class EpgListBuilder {
 public:
  explicit EpgListBuilder(Instant loadTime);
  ~EpgListBuilder();
  EpgListBuilder(EpgListBuilder&&) noexcept;
  EpgListBuilder& operator=(EpgListBuilder&&) noexcept;

  // Counts the programmes of these channel ids one by one (GuideLoadFigures::watched).
  void watch(const std::vector<std::string>& ids);

  void addChannel(Channel channel);
  void addProgramme(const Programme& programme);
  // An estimate of the memory the records kept so far hold: their texts and a fixed cost a
  // record for the maps, lists and allocations around them. Counted as they are kept.
  uint64_t heldBytes() const;
  // The channel maps, in store order, each with its canonical key. The builder is empty
  // afterwards.
  std::vector<GuideEntry> finishEntries();
  // The channel maps alone, in store order.
  std::vector<Value> finish();

  // The channel and programme figures counted so far (load_figures.h); after finishEntries()
  // they include the programmes dropped for an undeclared channel. Moved out: the builder's
  // figures start again from zero.
  GuideLoadFigures takeFigures();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmoor::guide
