// The memory a guide load may hold while it reads: its records, the texts it is gathering, the
// bytes waiting to be decompressed or parsed, and the xz decoder's dictionary. A guide too big for
// the memory this process may use must end as a read failure, not grow until the system kills the
// process.
//
// The default budget is the smallest of what limits the process (physical memory, the cgroup's
// memory limit, RLIMIT_AS and RLIMIT_DATA) less a margin for everything else the process holds:
// a quarter of that smallest limit and 64 MiB more. Any thread; the limits are read once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/memory_account.h"

namespace quillmoor::guide {

// What limits this process's memory; none where there is no limit (or it cannot be read).
struct MemoryLimits {
  std::optional<uint64_t> physical;
  std::optional<uint64_t> cgroup;
  std::optional<uint64_t> addressSpace;  // RLIMIT_AS
  std::optional<uint64_t> data;          // RLIMIT_DATA
};

// The limits as they stand, the address space taken elsewhere already off RLIMIT_AS.
MemoryLimits currentMemoryLimits();

// Address space the process gives to something besides its guides (the viewer's script engine
// reserves over 4 GiB when it starts): off the address-space limit the default budget is worked out
// from. Call it before the first defaultMemoryBudget().
void setAddressSpaceTakenElsewhere(uint64_t bytes);

// The allocator's arenas: by default up to eight a core, each reserving 64 MiB of address space
// (128 MiB while it is made) and keeping what its threads freed. Parsing allocates on every
// thread, and with an arena a thread the memory freed by one load's pieces stays spread over all
// of them; a few arenas shared by the threads hold less and cost the parsers little
// (docs/benchmarks.md). Bounded before a program starts its first thread, the address space its
// threads take beside the script engine is the same from one run to the next, whichever of them
// allocates first. The environment's MALLOC_ARENA_MAX, when set, is left alone.
constexpr int kMallocArenas = 4;
void boundAllocatorArenas();

// The budget these limits leave for a load's records (at least 16 MiB; 1 TiB when nothing
// limits).
uint64_t memoryBudgetFor(const MemoryLimits& limits);

// memoryBudgetFor(currentMemoryLimits()), worked out once.
uint64_t defaultMemoryBudget();

// The read failure of a load that needed more than its budget.
std::string overBudgetText(uint64_t budget);

// The longest single token (start tag, comment, processing instruction, CDATA section, or a text
// the guide keeps) a load under this budget reads: 64 MiB, far above any real guide's longest
// (a few kilobytes), and never more than the budget.
uint64_t tokenLimitFor(uint64_t budget);

// Reads a size as a user writes it: bytes, or a number with K, M, G (KiB, MiB, GiB; a trailing
// "iB" or "B" is allowed). None when it is not one, or is 0.
std::optional<uint64_t> parseMemorySize(std::string_view text);

}  // namespace quillmoor::guide
