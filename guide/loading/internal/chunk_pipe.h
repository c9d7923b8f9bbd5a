// The bounded pipe between the thread that receives a compressed body and the thread that
// decompresses it: chunks in order, at most `limit` bytes queued (put waits beyond), the queued
// bytes charged to a memory account. Any thread may put, take and end; one puts and one takes.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/mutex.h"
#include "platform/foundation/memory_account.h"

namespace quillmoor::guide::internal {

class ChunkPipe {
 public:
  ChunkPipe(size_t limit, MemoryAccount* memory) : limit_(limit), charge_(memory) {}

  // Queues a copy of `bytes`, once fewer than `limit` bytes are queued.
  void put(std::string_view bytes) {
    {
      MutexLock lock(mutex_);
      while (queuedBytes_ >= limit_) changed_.wait();
      chunks_.emplace_back(bytes);
      queuedBytes_ += bytes.size();
      charge_.set(queuedBytes_);
    }
    changed_.signalAll();
  }

  // The next chunk; none once the pipe has ended and every chunk was taken.
  std::optional<std::string> take() {
    std::optional<std::string> chunk;
    {
      MutexLock lock(mutex_);
      while (!ended_ && chunks_.empty()) changed_.wait();
      if (chunks_.empty()) return std::nullopt;
      chunk = std::move(chunks_.front());
      chunks_.pop_front();
      queuedBytes_ -= chunk->size();
      charge_.set(queuedBytes_);
    }
    changed_.signalAll();
    return chunk;
  }

  // No chunk follows.
  void end() {
    {
      MutexLock lock(mutex_);
      ended_ = true;
    }
    changed_.signalAll();
  }

 private:
  const size_t limit_;
  Mutex mutex_;
  CondVar changed_{&mutex_};
  std::deque<std::string> chunks_ GUARDED_BY(mutex_);
  size_t queuedBytes_ GUARDED_BY(mutex_) = 0;
  MemoryCharge charge_ GUARDED_BY(mutex_);  // queuedBytes_
  bool ended_ GUARDED_BY(mutex_) = false;
};

}  // namespace quillmoor::guide::internal
