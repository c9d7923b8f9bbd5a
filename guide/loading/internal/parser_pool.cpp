#include "guide/loading/internal/parser_pool.h"

#include <utility>

namespace quillmoor::guide::internal {

ParserPool::~ParserPool() {
  {
    MutexLock lock(mutex_);
    queue_.clear();
  }
  stop();
}

void ParserPool::queue(std::shared_ptr<Piece> piece) {
  bool start = false;
  {
    MutexLock lock(mutex_);
    queue_.push_back(std::move(piece));
    start = draining_ < parsers_;
    if (start) ++draining_;
  }
  if (start) threads_.run([this] { drain(); });
}

void ParserPool::stop() {
  MutexLock lock(mutex_);
  while (draining_ > 0) changed_.wait();
}

void ParserPool::drain() {
  for (int turn = 0;; ++turn) {
    std::shared_ptr<Piece> piece;
    {
      MutexLock lock(mutex_);
      if (queue_.empty()) {
        --draining_;
        // Signalled under the lock: once it is let go, the pool may be gone.
        changed_.signalAll();
        return;
      }
      if (turn == kPiecesATurn) {
        // The threads are shared: other reads' pieces get their turn before the rest of ours.
        // The job given in this one's place still counts as draining.
        lock.unlock();
        threads_.run([this] { drain(); });
        return;
      }
      piece = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!merge_.worthParsing(piece->index)) {
      merge_.skipped(std::move(piece));
      continue;
    }
    parse_(*piece);
    merge_.parsed(std::move(piece));
  }
}

}  // namespace quillmoor::guide::internal
