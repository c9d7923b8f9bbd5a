#include "guide/loading/internal/ordered_merge.h"

#include <algorithm>
#include <utility>

namespace quillmoor::guide::internal {

bool OrderedMerge::worthParsing(int index) {
  MutexLock lock(mutex_);
  // A piece after one that failed is read sequentially. Past the budget nothing is.
  if (overBudget()) firstFailed_ = std::min(firstFailed_, index);
  // With firstFailed_ at 5, piece 3 still passes because it can yet be merged, while piece 7 does
  // not.
  return index <= firstFailed_ && !overBudget();
}

void OrderedMerge::parsed(std::shared_ptr<Piece> piece) {
  {
    MutexLock lock(mutex_);
    if (!piece->ok) firstFailed_ = std::min(firstFailed_, piece->index);
    const int index = piece->index;
    parsed_.emplace(index, std::move(piece));
    ++handedBack_;
    mergeReady();
  }
  changed_.signalAll();
}

void OrderedMerge::skipped(std::shared_ptr<Piece> piece) {
  {
    MutexLock lock(mutex_);
    const int index = piece->index;
    parsed_.emplace(index, std::move(piece));
    // Counted though unparsed, or the waits for every submitted piece would never end.
    ++handedBack_;
  }
  changed_.signalAll();
}

// One thread merges at a time, without the lock: a parser handing a piece back meanwhile leaves
// it to that thread, which merges every piece that is next in order before it stops. A piece
// merged is no longer needed: it is let go there too.
void OrderedMerge::mergeReady() {
  if (merging_) return;
  merging_ = true;
  for (auto it = parsed_.find(merged_); it != parsed_.end() && merged_ < firstFailed_;
       it = parsed_.find(merged_)) {
    std::shared_ptr<Piece> piece = std::move(it->second);
    parsed_.erase(it);
    mutex_.unlock();
    try {
      records_->builder.merge(std::move(piece->batch));
      records_->note();
    } catch (...) {
      mutex_.lock();
      merging_ = false;
      changed_.signalAll();
      throw;
    }
    mutex_.lock();
    seen_.channel = seen_.channel || piece->sawChannel;
    seen_.programme = seen_.programme || piece->sawProgramme;
    seen_.lineEnds += piece->lineEnds;
    seen_.column = piece->lineEnds > 0 ? piece->column : seen_.column + piece->column;
    if (piece->index == 0) declaredEncoding_ = std::move(piece->declaredEncoding);
    ++merged_;
    changed_.signalAll();  // room for the next piece
    mutex_.unlock();
    piece.reset();  // its bytes and records are freed outside the lock
    mutex_.lock();
  }
  merging_ = false;
  changed_.signalAll();
}

void OrderedMerge::waitForRoom(int index) {
  MutexLock lock(mutex_);
  while (index - merged_ >= maxInFlight_ && firstFailed_ == INT_MAX && !overBudget()) {
    changed_.wait();
  }
}

bool OrderedMerge::anyFailed() {
  MutexLock lock(mutex_);
  return firstFailed_ != INT_MAX;
}

bool OrderedMerge::waitForAll(int submitted) {
  MutexLock lock(mutex_);
  while (handedBack_ != submitted || merging_) changed_.wait();
  return firstFailed_ != INT_MAX;
}

OrderedMerge::Seen OrderedMerge::seen() {
  MutexLock lock(mutex_);
  return seen_;
}

std::string OrderedMerge::declaredEncoding() {
  MutexLock lock(mutex_);
  return declaredEncoding_;
}

OrderedMerge::Handover OrderedMerge::stopAt(int from, int submitted) {
  Handover handover;
  {
    MutexLock lock(mutex_);
    firstFailed_ = std::min(firstFailed_, from);
    changed_.signalAll();
    while (handedBack_ != submitted || merging_) changed_.wait();
    mergeReady();
    handover.from = firstFailed_;
    handover.held = std::move(parsed_);
    parsed_.clear();
    handover.seen = seen_;
  }
  return handover;
}

}  // namespace quillmoor::guide::internal
