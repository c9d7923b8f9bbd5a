// One load of a guide: the fetch step and the completion step that follow a request to load.
//
// The fetch step runs on a new serial queue of its own (quality of service background): it makes
// the URL from the text and starts a streamed transfer. The body is read as it arrives (decoded,
// parsed, records built, ended programmes dropped); the document is never held whole. When the
// transfer ends, on the session's delegate queue:
//   transfer error      -> "Error: <description>", no answer;
//   no data             -> "Error: No data returned", no answer;
//   reading failed      -> "<the reader's description>", answer (null, "error"), nothing stored;
//   read                -> every channel map stored, in store order, then answer (true).
// A URL text that is not a URL writes "Error: Invalid URL" and ends the load with no answer.
// Partial work of a failed transfer is thrown away. Each answer is given at most once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/url_session.h"
#include "platform/foundation/value.h"

namespace quillmoor::guide {

struct GuideLoadRequest {
  std::string urlText;
  std::shared_ptr<UrlSession> session;
  std::shared_ptr<const Clock> clock;
  // One diagnostic line, without its newline.
  std::function<void(std::string_view line)> diagnostics;
  // Stores one channel map (called once per channel, in store order).
  std::function<void(const Value& channelMap)> put;
  // The load's answer: the list the callback receives.
  std::function<void(std::vector<Value> answer)> answer;
  // Held until the load ends (the module and its callback).
  std::shared_ptr<const void> keepAlive;
};

// The label of every per-load queue.
inline constexpr std::string_view kLoadQueueLabel = "com.quillmoor.guide.load";

// Submits the fetch step to a new per-load queue and returns at once.
void startGuideLoad(GuideLoadRequest request);

}  // namespace quillmoor::guide
