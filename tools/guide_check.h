// The guide check of quillmoor-guide (`quillmoor-guide GUIDE check [ID...]`): why a guide, or a
// channel of it, shows what it shows. Made from what the load counted as it read (the outcome's
// figures) and from the store the load left, at one "now"; written for a person (text) or as one
// JSON object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "guide/loading/load_outcome.h"
#include "guide/records/guide_store.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/value.h"

namespace quillmoor::tools {

struct CheckedId {
  std::string id;                         // as asked
  std::optional<std::string> declaredAs;  // the declared id it matches (canonical equality)
  std::vector<std::string> lookAlikes;    // declared ids equal once case and spaces are ignored
  guide::GuideLoadFigures::ChannelFigures programmes;  // what the load counted of it
  size_t kept = 0;                                     // programmes stored under it
  Value onAir;                                         // the programme on air now, or null
  Value next;          // the first programme to start after now, or null
  bool shown = false;  // in pages and search: two programmes still to come
  std::string why;     // when not shown: why, in one sentence
};

struct GuideCheck {
  std::string url;                     // as shown: its secrets hidden (urlForDisplay)
  std::string outcome;                 // "stored", "read failed", "not loaded", "not a URL"
  std::optional<std::string> problem;  // the load's diagnostic line when not stored
  guide::GuideLoadFigures figures;
  size_t channelsStored = 0;
  std::optional<Instant> firstStart;  // the span the kept programmes cover
  std::optional<Instant> lastStop;
  size_t channelsOnAir = 0;  // stored channels with a programme on air now
  Instant now;
  std::vector<CheckedId> ids;
};

GuideCheck checkGuide(const std::string& url, const guide::GuideLoadOutcome& outcome,
                      const guide::GuideSnapshot& store, Instant now,
                      const std::vector<std::string>& ids);

// The report for a person: a few labelled lines, times in the local time zone.
std::string checkText(const GuideCheck& check);
// The same as one JSON object (times as "yyyy-MM-dd HH:mm:ss +ZZZZ" in the local time zone).
std::string checkJson(const GuideCheck& check);

}  // namespace quillmoor::tools
