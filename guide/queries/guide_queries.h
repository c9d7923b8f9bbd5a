// The read-only questions asked of a guide snapshot. Each works on the snapshot it is given and on
// the one "now" it is given, never touches the store, and allocates only for what it returns.
// Snapshots are immutable, so any thread may run these.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "guide/records/guide_store.h"
#include "guide/time/guide_time_parser.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/value.h"

namespace quillmoor::guide {

inline constexpr int64_t kPageSize = 20;
inline constexpr size_t kProgrammesPerSummary = 2;

// The channel map stored under an id canonically equal to epgId (case and spaces count), or null.
Value findChannel(const GuideSnapshot& snapshot, std::string_view epgId);

// Whether a programme from `start` to `stop` is on air at `now`: started before now, stopping after
// it (a programme starting at now is next, not on air).
constexpr bool onAir(Instant start, Instant stop, Instant now) {
  return start < now && now < stop;
}

// The first programme in stored order whose start < now < stop (onAir) (both parsed; a programme
// whose start or stop does not parse, or is missing, is passed over), or null.
Value currentProgramme(const GuideSnapshot& snapshot, std::string_view epgId, Instant now,
                       const GuideTimeParser& parser);

// What comes next on a channel: of the programmes that have not started at now (start >= now, so a
// programme starting at now is next, not on air), the one with the earliest start, the first in
// stored order among equals (start and stop parsed, as for currentProgramme), or null.
Value nextProgramme(const GuideSnapshot& snapshot, std::string_view epgId, Instant now,
                    const GuideTimeParser& parser);

// How many programmes the channel stored under an id canonically equal to epgId holds (the length
// of its "programmes" list; 0 when it has no list), or none when nothing is stored under the id.
std::optional<size_t> programmeCount(const GuideSnapshot& snapshot, std::string_view epgId);

int64_t channelCount(const GuideSnapshot& snapshot);

// The summary of one store value: {"id", "display_name", "icon" ("" when none), "programmes": the
// first two programme maps in stored order whose stop is after now}, or no value when the value is
// not a usable channel map or fewer than two programmes have not ended.
std::optional<Value> summariseChannel(const Value& channelMap, Instant now,
                                      const GuideTimeParser& parser);

// Summaries of every channel whose display name contains `text` (full lowercase mapping on both
// sides, canonical equivalence), in store order. An empty or absent text matches nothing.
Value searchChannels(const GuideSnapshot& snapshot, std::optional<std::string_view> text,
                     Instant now, const GuideTimeParser& parser);

// What a store covers: the earliest start and the latest stop among its programmes (each parsed
// where it is a text; none when no programme has one), and how many channels have a programme on
// air at `now` (currentProgramme of their "id").
struct StoreCoverage {
  std::optional<Instant> firstStart;
  std::optional<Instant> lastStop;
  size_t channelsOnAir = 0;
};
StoreCoverage storeCoverage(const GuideSnapshot& snapshot, Instant now,
                            const GuideTimeParser& parser);

// Summaries of the qualifying channels among store positions [page*20, page*20+20). A negative
// page, or one whose first position does not fit in 64 bits, is empty.
Value pageOfChannels(const GuideSnapshot& snapshot, int64_t page, Instant now,
                     const GuideTimeParser& parser);

}  // namespace quillmoor::guide
