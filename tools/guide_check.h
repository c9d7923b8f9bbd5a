// The guide check of quillmoor-guide (`quillmoor-guide GUIDE check [ID...]`): why a guide, or a
// channel of it, shows what it shows. Made from what the load counted as it read (the outcome's
// figures) and from the store the load left, at one "now", through the queries' own rules (on
// air, next, shown), so that it agrees with `now`, pages and search at every instant; written for
// a person (text) or as one JSON object. Pure functions of their arguments (the store is a
// snapshot, which no one changes): any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "guide/loading/load_outcome.h"
#include "guide/records/guide_store.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/value.h"

namespace quillmoor::tools {

// How the load ended, as the check tells it.
enum class CheckOutcome {
  kStored,         // channels were stored
  kNothingStored,  // read, but no channel kept a programme
  kUnreadable,     // the document could not be read
  kOverBudget,     // its records needed more than the memory budget
  kNotLoaded,      // the transfer failed
  kNotAUrl,        // the text was not a URL
};

struct CheckedId {
  std::string id;                         // as asked
  std::optional<std::string> declaredAs;  // the declared id it matches (canonical equality)
  std::vector<std::string> lookAlikes;    // declared ids equal once case and spaces are ignored
  guide::GuideLoadFigures::ChannelFigures programmes;  // what the load counted of it
  size_t kept = 0;                                     // programmes stored under it
  Value onAir;         // what `now ID` answers: the programme on air, or null
  Value next;          // the first stored programme that has not started, or null
  bool shown = false;  // in pages and search (two programmes still to come)
};

struct GuideCheck {
  std::string url;  // as shown: its secrets hidden (urlForDisplay)
  CheckOutcome outcome = CheckOutcome::kNotLoaded;
  std::optional<std::string> problem;  // the load's diagnostic line when not stored
  guide::GuideLoadFigures figures;
  // Programmes read that are neither kept nor dropped for one of the figures' reasons: those of a
  // guide that was not stored, or that declares no channel.
  size_t notStored = 0;
  size_t channelsStored = 0;
  std::optional<Instant> firstStart;  // the span the kept programmes cover
  std::optional<Instant> lastStop;
  size_t channelsOnAir = 0;  // stored channels with a programme on air now
  Instant now;
  std::vector<CheckedId> ids;
  // For a guide that kept nothing of what it read: the command that checks it at a time its
  // programmes ran (`--at` in it), with the program's real path; empty otherwise.
  std::string seeThen;
};

// The facts: gathered once, at `now`, from the load's outcome and the store it left.
// `program` is the path quillmoor-guide runs from, for the command in seeThen.
GuideCheck checkGuide(const std::string& url, const guide::GuideLoadOutcome& outcome,
                      const guide::GuideSnapshot& store, Instant now,
                      const std::vector<std::string>& ids, const std::string& program = "");

// A guide time that --at takes for `at`: "20250101120000 +0000".
std::string guideTimeText(Instant at);
// `text` as one word for a POSIX shell: as it is when it needs no quoting, else in single quotes.
std::string shellWord(std::string_view text);

// Why a checked id is not shown in pages and search, in one sentence (empty when it is shown).
std::string whyNotShown(const GuideCheck& check, const CheckedId& id);

// The report for a person: a few labelled lines, times in the local time zone.
std::string checkText(const GuideCheck& check);
// The same as one JSON object (times as "yyyy-MM-dd HH:mm:ss +ZZZZ" in the local time zone).
std::string checkJson(const GuideCheck& check);

}  // namespace quillmoor::tools
