// The memory one task holds, against a limit. The parts of the task charge what they come to hold
// (buffers, texts being gathered, records not yet handed on) and release it when they let go;
// once the total has passed the limit the account is spent for good, and every part that looks
// stops. Any thread; charges and releases are relaxed atomics, since the account decides only
// when to stop, never who owns what.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quillmoor {

class MemoryAccount {
 public:
  explicit MemoryAccount(uint64_t limit) : limit_(limit) {}
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  // Adds `bytes` to what is held. False when the account is spent, by this charge or before.
  bool charge(uint64_t bytes);
  void release(uint64_t bytes);
  // Spends the account at once, whatever is held: a part that found it cannot go on.
  void spend() { spent_.store(true, std::memory_order_relaxed); }

  bool spent() const { return spent_.load(std::memory_order_relaxed); }
  uint64_t limit() const { return limit_; }
  uint64_t held() const { return held_.load(std::memory_order_relaxed); }
  // The most that was held at once.
  uint64_t peak() const { return peak_.load(std::memory_order_relaxed); }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> peak_{0};
  std::atomic<bool> spent_{false};
};

// One part's share of an account: set() charges or releases the difference, the destructor
// releases the rest. Without an account it only remembers the amount. One thread at a time.
class MemoryCharge {
 public:
  explicit MemoryCharge(MemoryAccount* account = nullptr) : account_(account) {}
  ~MemoryCharge() { set(0); }
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;

  // Holds `bytes` from now on. False when the account is spent.
  bool set(uint64_t bytes);
  uint64_t bytes() const { return bytes_; }

 private:
  MemoryAccount* account_;
  uint64_t bytes_ = 0;
};

// "512 MiB", "1.5 GiB", "300 KiB" or "100 bytes": a size as a person reads it.
std::string memorySizeText(uint64_t bytes);

}  // namespace quillmoor
