// Builds the channel maps to store from a guide's records, as they are read.
//
// A programme is kept when its `stop` text parses and is strictly later than the load time; kept
// programmes are grouped under their `channel` (the empty id when they have none) in document
// order. Channels are indexed by id, a later channel with an equal id replacing the earlier one's
// name and icon; ids compare under canonical equivalence. The result has one channel map per
// declared channel that kept any programme, in the order in which each id was first declared.
//
// The work comes in two steps so that stretches of one document can be read at once:
// RecordBatchMaker turns the records of one stretch into a RecordBatch (the expensive part:
// times, texts, canonical keys), and EpgListBuilder merges batches, in document order, into one
// GuideBlock (guide/records/guide_block.h) whose channels are the entries' channel maps. Records
// may arrive in any interleaving; programmes of channels declared later still join them. Memory
// held is that of the kept programmes. What is read and dropped is counted, by reason, as it goes
// (takeFigures). Each object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "guide/loading/channel_key_table.h"
#include "guide/loading/load_figures.h"
#include "guide/loading/load_outcome.h"
#include "guide/records/guide_block.h"
#include "guide/records/records.h"
#include "guide/time/guide_time_parser.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/value.h"

namespace quillmoor::guide {

// What one stretch of a document adds, in document order: channels, and runs of kept programme
// records that share one `channel` text. Keys are canonical ids, numbered in the load's key table
// (EpgListBuilder::keys) by the thread that made the batch. Titles and descriptions lie in the
// load's shared pool (EpgListBuilder::texts), each distinct text once, where the block takes them
// over as they lie; times and `channel` texts (each once a batch) lie in the batch's `shortTexts`,
// which the merge turns into the block's (their hashes, worked out here, beside them). A batch
// holds a handful of allocations whatever its length: the records of every run lie in one list.
struct RecordBatch {
  struct ChannelItem {
    uint32_t number = 0;  // its key's
    std::string key;
    std::string id;  // a copy of channel.id, for the figures' declared ids
    Channel channel;
    std::string searchName;  // its display name folded for search, for the store
  };
  // A channel (channels[index]) or a run of `count` records (the next ones in `records`) under
  // the key numbered `index`.
  struct Item {
    bool isChannel = false;
    uint32_t index = 0;
    uint32_t count = 0;
  };
  std::vector<Item> items;
  std::vector<ChannelItem> channels;
  std::vector<ProgrammeRecord> records;
  TextPool shortTextPool;
  std::vector<PoolText> shortTexts;
  std::vector<uint64_t> shortTextHashes;  // ShortTextIndex::hashOf each
  // An estimate of the memory the batch's records hold (see EpgListBuilder::heldBytes).
  uint64_t heldBytes = 0;
  // The programmes read and dropped, by reason, and those of the watched ids (counts only; the
  // channel figures are counted where batches are merged).
  RecordFigures figures;

  bool empty() const { return items.empty(); }
};

class RecordBatchMaker {
 public:
  // Titles and descriptions go into `texts`, and canonical ids are numbered in `keys`, which must
  // outlive the maker: the tables of the builder the batches are merged into.
  RecordBatchMaker(Instant loadTime, SharedTextPool& texts, ChannelKeyTable& keys);
  ~RecordBatchMaker();
  RecordBatchMaker(RecordBatchMaker&&) noexcept;
  RecordBatchMaker& operator=(RecordBatchMaker&&) noexcept;

  // Counts the programmes of these channel ids one by one (RecordFigures::watched), in every
  // batch from now on.
  void watch(const std::vector<std::string>& ids);

  void addChannel(Channel channel);
  void addProgramme(const Programme& programme);
  // Records added since the last take, as a batch. Its titles and descriptions stay in the
  // shared pool, where equal texts of later batches find them.
  RecordBatch take();
  // Items waiting to be taken, what their records hold, and the programmes read since the last
  // take.
  size_t pending() const;
  uint64_t heldBytes() const;
  size_t programmesRead() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class EpgListBuilder {
 public:
  explicit EpgListBuilder(Instant loadTime);
  ~EpgListBuilder();
  EpgListBuilder(EpgListBuilder&&) noexcept;
  EpgListBuilder& operator=(EpgListBuilder&&) noexcept;

  // Counts the programmes of these channel ids one by one (RecordFigures::watched). Batches
  // merged must come from makers watching the same ids.
  void watch(const std::vector<std::string>& ids);

  // Records one at a time (made into batches of the builder's own).
  void addChannel(Channel channel);
  void addProgramme(const Programme& programme);
  // A batch made elsewhere, by a maker writing to texts() and keys(); batches must come in
  // document order.
  void merge(RecordBatch batch);
  // The pool of this load's titles and descriptions. Any thread may make a maker over it while
  // the builder is used elsewhere; every maker must be gone before finishEntries().
  SharedTextPool& texts();
  // The load's canonical ids, numbered; like texts(), for makers on any thread.
  ChannelKeyTable& keys();
  // An estimate of the memory the records kept so far hold: their texts and a fixed cost a
  // record for the maps, lists and allocations around them. Counted as they are kept.
  uint64_t heldBytes() const;
  // The programmes read so far, kept or not.
  size_t programmesRead() const;

  // The channel maps, in store order, each with its canonical key. The builder is empty
  // afterwards.
  std::vector<GuideEntry> finishEntries();
  // The channel maps alone, in store order.
  std::vector<Value> finish();

  // The channel and programme figures counted so far (load_figures.h); after finishEntries()
  // they include the programmes dropped for an undeclared channel. Moved out: the builder's
  // figures start again from zero.
  RecordFigures takeFigures();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmoor::guide
