// The address space the script engine takes when its first context is made: it reserves its
// structures' space (4 GiB and an alignment, in one piece) and its compiled code's pool at once,
// and a process whose address-space limit (ulimit -v) leaves no room for them is ended by the
// engine with no word. A program asks first, and says why it cannot run instead.
//
// Any thread, before the first context is made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmoor::scripthost {

// What the engine reserves at its start, whatever the script: its structures' space and its code
// pool.
uint64_t scriptEngineReservations();

// None when the engine's reservations, and room beside them for a small script's heap and the
// engine's threads, fit under the address-space limit (or there is none); otherwise one sentence
// that says how much address space it needs and the limit that would let it run.
std::optional<std::string> scriptEngineAddressSpaceProblem();

}  // namespace quillmoor::scripthost
