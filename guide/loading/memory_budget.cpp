/*
 * Works out how much memory a guide load may hold from the limits on the process, and reads sizes
 * given as text. A limit that is none does not constrain; the smallest one present, less a margin,
 * becomes the budget. The default budget is computed once and then stays fixed, so address space
 * taken elsewhere counts only if it is set before the first call.
 */
#include "guide/loading/memory_budget.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace quillmoor::guide {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

std::optional<uint64_t> limitOf(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_cur);
}

// cgroup v2's memory.max ("max" for none), else cgroup v1's limit (a huge number for none).
std::optional<uint64_t> cgroupLimit() {
  for (const char* path :
       {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    std::ifstream file(path);
    std::string text;
    // A file that is missing or empty moves on to the next path; one that yields text settles the
    // answer, even when that is no limit.
    if (!(file >> text)) continue;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;  // "max"
    if (value >= (uint64_t{1} << 60)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::atomic<uint64_t> gAddressSpaceTakenElsewhere{0};

}  // namespace

void boundAllocatorArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, kMallocArenas);
}

void setAddressSpaceTakenElsewhere(uint64_t bytes) {
  gAddressSpaceTakenElsewhere = bytes;
}

MemoryLimits currentMemoryLimits() {
  MemoryLimits limits;
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    limits.physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  }
  limits.cgroup = cgroupLimit();
  limits.addressSpace = limitOf(RLIMIT_AS);
  // The min makes taking off more than the limit leave 0 instead of wrapping.
  if (limits.addressSpace) {
    *limits.addressSpace -= std::min(*limits.addressSpace, gAddressSpaceTakenElsewhere.load());
  }
  limits.data = limitOf(RLIMIT_DATA);
  return limits;
}

uint64_t memoryBudgetFor(const MemoryLimits& limits) {
  uint64_t smallest = uint64_t{1} << 40;
  for (const std::optional<uint64_t>& limit :
       {limits.physical, limits.cgroup, limits.addressSpace, limits.data}) {
    if (limit) smallest = std::min(smallest, *limit);
  }
  // A 1 GiB limit gives a margin of 256 + 64 = 320 MiB and a budget of 704 MiB; a 100 MiB limit,
  // with a margin of 89 MiB, falls to the 16 MiB floor. Comparing before subtracting keeps the
  // unsigned difference from wrapping.
  const uint64_t margin = smallest / 4 + 64 * kMiB;
  return smallest > margin + 16 * kMiB ? smallest - margin : 16 * kMiB;
}

uint64_t defaultMemoryBudget() {
  static const uint64_t budget = memoryBudgetFor(currentMemoryLimits());
  return budget;
}

std::string overBudgetText(uint64_t budget) {
  return "the guide needs more memory than the budget of " + memorySizeText(budget) +
         " for its records";
}

uint64_t tokenLimitFor(uint64_t budget) {
  return std::min<uint64_t>(64 * kMiB, budget);
}

std::optional<uint64_t> parseMemorySize(std::string_view text) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading space or sign for an unsigned value, so "-1" ends here, as does a
  // number too big for 64 bits.
  if (error != std::errc() || end == text.data()) return std::nullopt;
  std::string_view unit(end, static_cast<size_t>(text.data() + text.size() - end));
  uint64_t scale = 1;
  if (!unit.empty()) {
    switch (unit.front()) {
      case 'K':
      case 'k':
        scale = 1024;
        break;
      case 'M':
      case 'm':
        scale = kMiB;
        break;
      case 'G':
      case 'g':
        scale = 1024 * kMiB;
        break;
      default:
        return std::nullopt;
    }
    unit.remove_prefix(1);
    if (unit != "" && unit != "iB" && unit != "B") return std::nullopt;
  }
  // Dividing the 2^50 cap by the scale keeps the product from overflowing: "1048576G" is the
  // largest size in G accepted.
  if (value == 0 || value > (uint64_t{1} << 50) / scale) return std::nullopt;
  return value * scale;
}

}  // namespace quillmoor::guide
