// One load of a guide: the fetch step and the reading of the body, ending in one outcome.
//
// startGuideLoad submits the fetch step to a new serial queue of its own (quality of service
// background, label kLoadQueueLabel) and returns at once. The fetch makes the URL from the text
// and starts a streamed transfer; the body is read as it arrives (decompressed, parsed, records
// built, ended programmes dropped) and is never held whole. A transfer that fails throws its
// partial work away.
//
// The load ends in exactly one GuideLoadOutcome (load_outcome.h), handed to `completion` once:
// from the per-load queue when the URL text is not a URL, otherwise from the session's delegate
// queue once the transfer has ended and the body has been read. The load itself writes no line,
// stores nothing and answers nobody: its completion does, in one place (BackgroundManager).
// The request, and whatever the completion holds, live until the completion has returned.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "guide/loading/load_outcome.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/url_session.h"

namespace quillmoor::guide {

struct GuideLoadRequest {
  std::string urlText;
  std::shared_ptr<UrlSession> session;
  std::shared_ptr<const Clock> clock;  // "now" for dropping ended programmes, taken once
};

using GuideLoadCompletion = std::function<void(GuideLoadOutcome outcome)>;

// What a native caller may watch of one load (the command-line tool, tests, benchmarks).
struct GuideLoadObserver {
  // Runs once, after the load's line was written, its entries stored and its answer given.
  std::function<void(const GuideLoadOutcome&)> ended;
};

// The label of every per-load queue.
inline constexpr std::string_view kLoadQueueLabel = "com.quillmoor.guide.load";

// Submits the fetch step to a new per-load queue and returns at once.
void startGuideLoad(GuideLoadRequest request, GuideLoadCompletion completion);

}  // namespace quillmoor::guide
