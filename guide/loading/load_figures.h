// GuideLoadFigures: what one load saw of its guide, counted as the body was read (no second pass,
// nothing of the document held): the document's bytes, compression and encoding, where a failed
// document failed, the channels declared and stored, the programmes read, kept and dropped by
// reason. A person asks for them through `quillmoor-guide GUIDE check`; the script never sees them.
//
// Counting costs a few additions a record. Figures of single channels ("watched" ids, given with
// the request) cost one hash probe a programme, and only when ids are watched.
//
// A plain value: its parts are made by the load's layers in turn (the session orders them), put
// together once by the load, then read anywhere.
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

// Each layer of a load counts what it alone sees, in a part of its own; the load puts the parts
// together once, when it knows how it ended (GuideLoadFigures::whole).

// The load's own: the transfer, and the memory it held.
struct TransferFigures {
  // Where the body came from, as the session told it; none when no body came.
  std::optional<UrlSession::BodyOrigin> bodyOrigin;
  uint64_t bytesReceived = 0;  // the body as transferred
  // The most the load's memory account held at once (memory_budget.h): its records, the bytes in
  // flight, the xz decoder's memory.
  uint64_t memoryPeak = 0;
};

// The body reader's: what the body was.
struct BodyFigures {
  // compression::formatName names it; kUndecided when no byte arrived.
  compression::Format compression = compression::Format::kUndecided;
};

// The XML reader's: the document.
struct DocumentFigures {
  uint64_t bytesOfXml = 0;  // after decompression
  std::string encoding;     // as the XML declaration names it; empty when it names none
  // Where a document that could not be read failed (none for a failure found only at its end,
  // such as a guide with no programme).
  struct FailurePlace {
    long line = 0;
    long column = 0;
    std::string excerpt;  // the failing line, cut to a readable width
  };
  std::optional<FailurePlace> failurePlace;
};

// The records' builder's (epg_list_builder.h): the channels and programmes.
struct RecordFigures {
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

  // Adds the ended programmes' span and count of `more` (a part of the same read) to these.
  void addEnded(const RecordFigures& more);
};

struct GuideLoadFigures : TransferFigures, BodyFigures, DocumentFigures, RecordFigures {
  // How the load ended, as far as its figures tell it.
  enum class Ending {
    kNotRead,     // no document was read: the URL was refused, or the transfer failed
    kReadFailed,  // the document was read, but could not be stored
    kStored,
  };
  // The whole figures of one load, from each layer's part. A load that stored nothing kept no
  // programme; when its document was read but declares no channel, every programme read that was
  // not dropped for its times names an undeclared channel.
  static GuideLoadFigures whole(TransferFigures transfer, BodyFigures body,
                                DocumentFigures document, RecordFigures records, Ending ending);
};

}  // namespace quillmoor::guide
