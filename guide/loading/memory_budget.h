// The memory a guide load's records may hold. A guide too big for the memory this process may
// use must end as a read failure, not grow until the system kills the process.
//
// The default budget is the smallest of what limits the process (physical memory, the cgroup's
// memory limit, RLIMIT_AS and RLIMIT_DATA) less a margin for everything else the process holds:
// a quarter of that smallest limit and 64 MiB more. Any thread; the limits are read once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmoor::guide {

// What limits this process's memory; none where there is no limit (or it cannot be read).
struct MemoryLimits {
  std::optional<uint64_t> physical;
  std::optional<uint64_t> cgroup;
  std::optional<uint64_t> addressSpace;  // RLIMIT_AS
  std::optional<uint64_t> data;          // RLIMIT_DATA
};

MemoryLimits currentMemoryLimits();

// The budget these limits leave for a load's records (at least 16 MiB; 1 TiB when nothing
// limits).
uint64_t memoryBudgetFor(const MemoryLimits& limits);

// memoryBudgetFor(currentMemoryLimits()), worked out once.
uint64_t defaultMemoryBudget();

// "512 MiB", "1.5 GiB", "300 KiB" or "100 bytes": a budget as a person reads it.
std::string memorySizeText(uint64_t bytes);

// Reads a size as a user writes it: bytes, or a number with K, M, G (KiB, MiB, GiB; a trailing
// "iB" or "B" is allowed). None when it is not one, or is 0.
std::optional<uint64_t> parseMemorySize(std::string_view text);

}  // namespace quillmoor::guide
