// Merges the pieces of a document (piece.h) into its records in document order, whatever order
// the parsers finish them in, and up to the first piece that failed: that piece and those after it
// are held back for a sequential read. It also bounds the pieces in flight: a piece is queued only
// while fewer than `maxInFlight` pieces since the last merged one are held. Once the memory account
// is spent, no piece is worth parsing and nobody waits for room.
//
// Threads: the parsers hand pieces in; the feeding thread waits for room, and at the end for every
// piece it submitted. The records (merged_records.h) are touched only by the thread merging (one
// at a time, marked under the merge's lock), until the feeding thread has them back (after every
// piece was handed back and merged).
#pragma once

#include <climits>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "guide/loading/internal/merged_records.h"
#include "guide/loading/internal/piece.h"
#include "platform/base/mutex.h"
#include "platform/foundation/memory_account.h"

namespace quillmoor::guide::internal {

class OrderedMerge {
 public:
  OrderedMerge(MergedRecords& records, int maxInFlight, MemoryAccount* memory)
      : records_(&records), maxInFlight_(maxInFlight), memory_(memory) {}

  // A parser thread, about to parse the piece: false when it need not be parsed (a piece before
  // it failed, or the account is spent); it is then handed back through skipped().
  bool worthParsing(int index) EXCLUDES(mutex_);
  // A parser thread: a piece parsed (ok or not), merged as soon as those before it are.
  void parsed(std::shared_ptr<Piece> piece) EXCLUDES(mutex_);
  // A parser thread: a piece left unparsed.
  void skipped(std::shared_ptr<Piece> piece) EXCLUDES(mutex_);

  // The feeding thread, before queueing piece `index`: waits while too many are held.
  void waitForRoom(int index) EXCLUDES(mutex_);
  bool anyFailed() EXCLUDES(mutex_);
  // Waits until each of the `submitted` pieces was handed back; true when one of them failed.
  bool waitForAll(int submitted) EXCLUDES(mutex_);

  // What the merged pieces showed a sequential reader would know at the next piece's start.
  struct Seen {
    bool channel = false;
    bool programme = false;
    size_t lineEnds = 0;  // after the prologue
    size_t column = 0;    // the characters after the last of them (or after the prologue)
  };
  Seen seen() EXCLUDES(mutex_);
  std::string declaredEncoding() EXCLUDES(mutex_);

  // Where a sequential read takes over: from the first failed piece (or `from`, if earlier),
  // with the pieces held from there on, once each of the `submitted` pieces was handed back and
  // those before it merged.
  struct Handover {
    int from = 0;
    std::map<int, std::shared_ptr<Piece>> held;
    Seen seen;
  };
  Handover stopAt(int from, int submitted) EXCLUDES(mutex_);

 private:
  bool overBudget() const { return memory_ && memory_->spent(); }
  void mergeReady() REQUIRES(mutex_);

  Mutex mutex_;
  CondVar changed_{&mutex_};
  MergedRecords* const records_;  // by the thread that set merging_ alone
  bool merging_ GUARDED_BY(mutex_) = false;
  const int maxInFlight_;
  MemoryAccount* const memory_;
  std::map<int, std::shared_ptr<Piece>> parsed_ GUARDED_BY(mutex_);  // not merged yet
  int merged_ GUARDED_BY(mutex_) = 0;                                // pieces merged, in order
  int handedBack_ GUARDED_BY(mutex_) = 0;                            // merged or not
  int firstFailed_ GUARDED_BY(mutex_) = INT_MAX;
  Seen seen_ GUARDED_BY(mutex_);
  std::string declaredEncoding_ GUARDED_BY(mutex_);  // the first piece's
};

}  // namespace quillmoor::guide::internal
