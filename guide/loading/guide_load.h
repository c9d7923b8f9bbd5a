// One load of a guide: the fetch step and the reading of the body, ending in one outcome.
//
// startGuideLoad submits the fetch step to a new serial queue of its own (quality of service
// background, label kLoadQueueLabel) and returns at once. The fetch makes the URL from the text
// and starts a streamed transfer; the body is read as it arrives (decompressed on a thread of its
// own, parsed in pieces on every core, records built, ended programmes dropped; see
// guide_body_reader.h) and is never held whole. A transfer that fails throws its partial work away;
// so does a document that fails, which also ends its transfer soon after (see
// kDrainBytesAfterFailure).
//
// The load ends in exactly one GuideLoadOutcome (load_outcome.h), handed to `completion` once,
// on the per-load queue: at once when the URL text is not a URL, otherwise once the transfer has
// ended (the session's delegate queue only hands the end over) and the body has been read there.
// The load itself writes no line, stores nothing and answers nobody: its completion does, in one
// place (BackgroundManager). The request, and whatever the completion holds, live until the
// completion has returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guide/loading/load_outcome.h"
#include "guide/loading/memory_budget.h"
#include "platform/foundation/clock.h"
#include "platform/net/url_session.h"

namespace quillmoor::guide {

// How far one load has come, for a person watching it.
struct LoadProgress {
  uint64_t bytesReceived = 0;  // the body so far, as transferred (before the guide's decompression)
  // The body's length when the transfer knows it (UrlSession::LengthHandler).
  std::optional<uint64_t> totalBytes;
  uint64_t programmesRead = 0;  // programme elements read so far, kept or not
  // The body comes from the URL session's cache rather than over the network.
  bool fromCache = false;
};
// Called on the transfer's thread after each chunk has been read, in order. The load waits while
// it runs, so it must be cheap and never block: store the figures and return.
using LoadProgressHandler = std::function<void(const LoadProgress& progress)>;

struct GuideLoadRequest {
  std::string urlText;
  std::shared_ptr<UrlSession> session;
  std::shared_ptr<const Clock> clock;  // "now" for dropping ended programmes, taken once
  // The most memory the load may hold while it reads, its records and what it is reading (see
  // memory_budget.h); past it the load stops reading at once, is a read failure and frees what it
  // held. It also sets the longest token the load reads (tokenLimitFor).
  uint64_t memoryBudget = defaultMemoryBudget();
  // Channel ids whose programmes the load counts one by one (GuideLoadFigures::watched).
  std::vector<std::string> watchedIds;
  // How many parsers read the body at once; 0: as many as the cores available.
  int parsers = 0;
  // Told how far the load has come after each chunk; empty: nobody asks, and nothing is counted.
  LoadProgressHandler progress;
};

// Once the document has failed (not well-formed, or past the memory budget) the rest of the body
// can change nothing, except that a transfer error still wins over the read failure. So the load
// stops parsing and drains at most this much, in bytes and in time since the failure, then ends
// the transfer; past the bound the outcome is the read failure.
inline constexpr uint64_t kDrainBytesAfterFailure = 16 * 1024 * 1024;
inline constexpr std::chrono::seconds kDrainTimeAfterFailure{10};

using GuideLoadCompletion = std::function<void(GuideLoadOutcome outcome)>;

// What a native caller may watch of one load (the command-line tool, tests, benchmarks).
struct GuideLoadObserver {
  GuideLoadObserver() = default;
  explicit GuideLoadObserver(std::function<void(const GuideLoadOutcome&)> e,
                             std::vector<std::string> ids = {})
      : ended(std::move(e)), watchedIds(std::move(ids)) {}

  // Runs once, after the load's line was written, its entries stored and its answer given.
  std::function<void(const GuideLoadOutcome&)> ended;
  // Channel ids to count one by one in the outcome's figures.
  std::vector<std::string> watchedIds;
  // How far the load has come, after each chunk (GuideLoadRequest::progress).
  LoadProgressHandler progress;
  // Runs once when the load has ended, before its outcome takes effect (before its line is
  // written, its entries stored, its answer given): where a progress display takes itself away.
  // From the load's own queue.
  std::function<void()> beforeEnd;
};

// The label of every per-load queue.
inline constexpr std::string_view kLoadQueueLabel = "com.quillmoor.guide.load";

// Submits the fetch step to a new per-load queue and returns at once.
void startGuideLoad(GuideLoadRequest request, GuideLoadCompletion completion);

}  // namespace quillmoor::guide
