// One read's share of the process's parser threads (parser_threads.h): it takes the read's pieces
// (piece.h) in the order they were queued, parses those the merge still wants on at most
// `parsers` of the threads at once, and hands each back to the ordered merge (ordered_merge.h). A
// thread parses a few pieces of one read in a turn, then lets the jobs given before go first, so
// that reads at the same time share the threads.
// stop() returns once the pieces queued before it were handed back; the pool can be queued to
// again afterwards. Queue and stop from one thread (the feeding thread).
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "guide/loading/internal/ordered_merge.h"
#include "guide/loading/internal/parser_threads.h"
#include "guide/loading/internal/piece.h"
#include "platform/base/mutex.h"

namespace quillmoor::guide::internal {

class ParserPool {
 public:
  using Parse = std::function<void(Piece&)>;

  ParserPool(int parsers, Parse parse, OrderedMerge& merge,
             ParserThreads& threads = ParserThreads::shared())
      : parsers_(parsers), parse_(std::move(parse)), merge_(merge), threads_(threads) {}
  // Pieces not begun are dropped: nobody waits for them. Waits for those being parsed.
  ~ParserPool();
  ParserPool(const ParserPool&) = delete;
  ParserPool& operator=(const ParserPool&) = delete;

  void queue(std::shared_ptr<Piece> piece) EXCLUDES(mutex_);
  void stop() EXCLUDES(mutex_);

 private:
  static constexpr int kPiecesATurn = 4;

  // On a shared thread: parses the read's pieces until none is waiting, a turn at a time.
  void drain() EXCLUDES(mutex_);

  const int parsers_;
  const Parse parse_;
  OrderedMerge& merge_;
  ParserThreads& threads_;
  Mutex mutex_;
  CondVar changed_{&mutex_};
  std::deque<std::shared_ptr<Piece>> queue_ GUARDED_BY(mutex_);  // waiting for a parser
  int draining_ GUARDED_BY(mutex_) = 0;                          // jobs given and not ended
};

}  // namespace quillmoor::guide::internal
