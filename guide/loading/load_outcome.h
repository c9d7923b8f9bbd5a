// How one guide load ended: a value with exactly one of four end states.
//
//   rejected          the URL text is not a URL                     line "Error: Invalid URL"
//   ended unanswered  the transfer ended with an error, or with     line "Error: <description>",
//                     neither error nor data                         or "Error: No data returned"
//   read failed       the body could not be read into records, or   line: the reader's description
//                     its records need more than the memory budget  (after the HTTP status when
//                     that
//                                                                    was no success); answer
//                                                                    (null, "error")
//   stored            the body was read: the entries to store,      no line; answer (true)
//                     in store order, each with its canonical key
//
// The outcome is made once, at the end of a load, and handed to the load's one completion (see
// guide_load.h), which turns it into the diagnostic line, the puts and the answer. An outcome is a
// plain value: any thread may read it; its Values are immutable and may be shared.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "guide/loading/load_figures.h"
#include "guide/records/guide_store.h"
#include "platform/foundation/value.h"
#include "platform/net/url_session.h"

namespace quillmoor::guide {

struct LoadRejected {};
struct LoadEndedUnanswered {
  std::optional<TransferError> error;  // no value: the transfer brought neither error nor data
};
struct LoadReadFailed {
  std::string description;  // the reader's wording, with line and column where it has them
  // The HTTP status the body came with: an unsuccessful one leads the line, "HTTP 404 Not Found:
  // the body is not a guide (<description>)", since a body that is an error page is the likely
  // reason the document could not be read.
  std::optional<HttpStatus> status;
  // The body was read, but its records needed more than the memory budget.
  bool overBudget = false;
};
struct LoadStored {
  std::vector<GuideEntry> entries;  // in store order; may be empty (every programme had ended)
};

// The kind of failure that ended a load, for callers that act on it (the guide check's outcome,
// whether trying again can help): one for each end but a stored guide.
enum class LoadFailureKind {
  kRefused,   // the URL text is not a URL
  kTransfer,  // the transfer ended with an error, or with neither error nor data
  kRead,      // the body could not be read as a guide
  kBudget,    // the body's records needed more than the memory budget
};

struct GuideLoadOutcome {
  using End = std::variant<LoadRejected, LoadEndedUnanswered, LoadReadFailed, LoadStored>;
  GuideLoadOutcome() = default;
  // An end alone, its figures zero: {LoadRejected{}}.
  GuideLoadOutcome(End e) : end(std::move(e)) {}  // NOLINT(google-explicit-constructor)

  // Each end, made by name.
  static GuideLoadOutcome refused() { return {LoadRejected{}}; }
  // `error`: none when the transfer brought neither error nor data.
  static GuideLoadOutcome transferFailed(std::optional<TransferError> error) {
    return {LoadEndedUnanswered{std::move(error)}};
  }
  static GuideLoadOutcome unreadable(std::string description, std::optional<HttpStatus> status) {
    return {LoadReadFailed{std::move(description), std::move(status), false}};
  }
  static GuideLoadOutcome overBudget(std::string description, std::optional<HttpStatus> status) {
    return {LoadReadFailed{std::move(description), std::move(status), true}};
  }
  static GuideLoadOutcome storedGuide(std::vector<GuideEntry> entries) {
    return {LoadStored{std::move(entries)}};
  }

  End end;
  // What the load saw as it read (load_figures.h); zero for a rejected URL.
  GuideLoadFigures figures;

  bool rejected() const { return std::holds_alternative<LoadRejected>(end); }
  bool endedUnanswered() const { return std::holds_alternative<LoadEndedUnanswered>(end); }
  bool readFailed() const { return std::holds_alternative<LoadReadFailed>(end); }
  bool stored() const { return std::holds_alternative<LoadStored>(end); }
  // The failure's kind, or none for a stored guide.
  std::optional<LoadFailureKind> failureKind() const;

  // The diagnostic line this end writes (without its newline), or none for a stored guide.
  std::optional<std::string> diagnosticLine() const;
  // What the script's callback receives, or none for the ends that leave it unanswered.
  std::optional<std::vector<Value>> answer() const;
};

}  // namespace quillmoor::guide
