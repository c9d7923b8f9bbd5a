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
  if (threads_.empty()) {
    {
      MutexLock lock(mutex_);
      stopping_ = false;
    }
    for (int i = 0; i < parsers_; ++i) threads_.emplace_back([this] { run(); });
  }
  {
    MutexLock lock(mutex_);
    queue_.push_back(std::move(piece));
  }
  changed_.signalAll();
}

void ParserPool::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.signalAll();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void ParserPool::run() {
  for (;;) {
    std::shared_ptr<Piece> piece;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty()) changed_.wait();
      if (queue_.empty()) return;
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
