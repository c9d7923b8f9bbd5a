// GuideLoadFigures: what one load saw of its guide, counted as the body was read (no second pass,
// nothing of the document held): the document's bytes, compression and encoding, where a failed
// document failed, the channels declared and stored, the programmes read, kept and dropped by
// reason. A person asks for them through `quillmoor-guide GUIDE check`; the script never sees them.
//
// Counting costs a few additions a record. Figures of single channels ("watched" ids, given with
// the request) cost one hash probe a programme, and only when ids are watched.
//
// A plain value: made by the load's threads in turn (the session orders them), then read anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/compression/format.h"
#include "platform/foundation/clock.h"
#include "platform/net/url_session.h"

namespace quillmoor::guide {

struct GuideLoadFigures {
  // --- the transfer ---
  // Where the body came from, as the session told it; none when no body came.
  std::optional<UrlSession::BodyOrigin> bodyOrigin;

  // --- the document ---
  uint64_t bytesReceived = 0;  // the body as transferred
  uint64_t bytesOfXml = 0;     // after decompression
  // The most the load's memory account held at once (memory_budget.h): its records, the bytes in
  // flight, the xz decoder's memory.
  uint64_t memoryPeak = 0;
  // What the body was (compression::formatName names it); kUndecided when no byte arrived.
  compression::Format compression = compression::Format::kUndecided;
  std::string encoding;  // as the XML declaration names it; empty when it names none
  // Where a document that could not be read failed (none for a failure found only at its end,
  // such as a guide with no programme).
  struct FailurePlace {
    long line = 0;
    long column = 0;
    std::string excerpt;  // the failing line, cut to a readable width
  };
  std::optional<FailurePlace> failurePlace;

  // --- channels ---
  size_t channelsDeclared = 0;     // channel elements read
  size_t duplicateChannelIds = 0;  // channel elements whose id an earlier one declared
  // Every declared id, once (the first spelling of each canonical id), in declaration order.
  std::vector<std::string> declaredIds;

  // --- programmes ---
  size_t programmesRead = 0;
  size_t programmesKept = 0;             // stored, under a declared channel
  size_t droppedEnded = 0;               // stop at or before the load's "now"
  size_t droppedStopNotATime = 0;        // stop missing or not a time
  size_t droppedStopMissing = 0;         // of those, the stop missing
  size_t droppedChannelNotDeclared = 0;  // not ended, but its channel id is never declared
  // The programmes dropped as ended: the earliest start among them (of those whose start is a
  // time) and the latest stop, none when none ended; and how many of them stop before they start
  // (a stop past midnight written with the start's date, say). A guide that keeps nothing ran in
  // this span.
  std::optional<Instant> endedFrom;
  std::optional<Instant> endedUntil;
  size_t endedStopBeforeStart = 0;
  // The undeclared channel ids with the most such programmes, most first (at most kTopUndeclared).
  static constexpr size_t kTopUndeclared = 10;
  std::vector<std::pair<std::string, size_t>> topUndeclared;

  // --- watched channels (canonical equality with the id as given) ---
  struct ChannelFigures {
    std::string id;  // as given
    size_t read = 0;
    size_t ended = 0;
    size_t stopNotATime = 0;
    size_t notEnded = 0;  // kept when the id is declared
  };
  std::vector<ChannelFigures> watched;

  // Adds what another part of the same read saw: the counts add up (a watched channel's with the
  // same position's); the document's texts, its failure place and the lists of ids, which one
  // part alone knows, are taken from `more` where it has them.
  GuideLoadFigures& operator+=(const GuideLoadFigures& more);
  // Adds the ended programmes' span and count of `more` (a part of the same read) to these.
  void addEnded(const GuideLoadFigures& more);
};

}  // namespace quillmoor::guide
