// The threads that parse the pieces of a document (piece.h): they take pieces in the order they
// were queued, parse those the merge still wants, and hand each back to the ordered merge
// (ordered_merge.h). The threads start with the first piece and end in stop(), once the pieces
// queued before it were handed back. Queue and stop from one thread (the feeding thread).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "guide/loading/internal/ordered_merge.h"
#include "guide/loading/internal/piece.h"
#include "platform/base/mutex.h"

namespace quillmoor::guide::internal {

class ParserPool {
 public:
  using Parse = std::function<void(Piece&)>;

  ParserPool(int parsers, Parse parse, OrderedMerge& merge)
      : parsers_(parsers), parse_(std::move(parse)), merge_(merge) {}
  // Pieces not begun are dropped: nobody waits for them.
  ~ParserPool();
  ParserPool(const ParserPool&) = delete;
  ParserPool& operator=(const ParserPool&) = delete;

  void queue(std::shared_ptr<Piece> piece) EXCLUDES(mutex_);
  void stop() EXCLUDES(mutex_);

 private:
  void run() EXCLUDES(mutex_);

  const int parsers_;
  const Parse parse_;
  OrderedMerge& merge_;
  std::vector<std::thread> threads_;  // the feeding thread's own
  Mutex mutex_;
  CondVar changed_{&mutex_};
  std::deque<std::shared_ptr<Piece>> queue_ GUARDED_BY(mutex_);  // waiting for a parser
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace quillmoor::guide::internal
