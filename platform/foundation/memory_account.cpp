/*
 * Keeps a running count of the bytes a task holds and sets a lasting flag once the count passes
 * the limit. MemoryCharge::set turns a new total into a difference and hands it to charge or
 * release. Releasing lowers the count but leaves the flag set, so later charges still answer
 * false.
 */
#include "platform/foundation/memory_account.h"

#include <cstdio>
#include <utility>

namespace quillmoor {

bool MemoryAccount::charge(uint64_t bytes) {
  const uint64_t now = held_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  uint64_t peak = peak_.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored one at least
  // as high.
  while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  if (now > limit_) spend();
  return !spent();
}

void MemoryAccount::release(uint64_t bytes) {
  held_.fetch_sub(bytes, std::memory_order_relaxed);
}

bool MemoryCharge::set(uint64_t bytes) {
  if (!account_) {
    bytes_ = bytes;
    return true;
  }
  if (bytes < bytes_) {
    account_->release(bytes_ - bytes);
  } else if (bytes > bytes_) {
    const uint64_t more = bytes - bytes_;
    // Remembered even if the charge answers false: the account has already added the bytes, and
    // the destructor must release them.
    bytes_ = bytes;
    return account_->charge(more);
  }
  bytes_ = bytes;
  return !account_->spent();
}

std::string memorySizeText(uint64_t bytes) {
  static constexpr std::pair<uint64_t, const char*> kUnits[] = {{uint64_t{1} << 40, "TiB"},
                                                                {uint64_t{1} << 30, "GiB"},
                                                                {uint64_t{1} << 20, "MiB"},
                                                                {1024, "KiB"}};
  for (const auto& [size, name] : kUnits) {
    if (bytes < size) continue;
    char text[32];
    // 536870912 divides evenly and gives "512 MiB"; 1610612736 does not and gives "1.5 GiB".
    if (bytes % size == 0) {
      std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(bytes / size),
                    name);
    } else {
      std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / size, name);
    }
    return text;
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace quillmoor
