// The cache's decisions for one transfer: serve fresh, revalidate or fetch; what a 304 means; and
// what becomes of the entry once the request ended.
#include <algorithm>
#include <ctime>

#include "platform/net/http_cache.h"

namespace quillmoor {

using Exchange = HttpCache::Exchange;

namespace {

int64_t unixNow() {
  return static_cast<int64_t>(std::time(nullptr));
}

// An age as a person reads it: "40 s", "12 min", "3 h", "9 d".
std::string ageText(int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 48 * 3600) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " d";
}

}  // namespace

std::unique_ptr<Exchange> HttpCache::exchange(const std::string& url) {
  std::optional<Entry> entry = open(url);
  // Checked whole before anything is asked or served: a damaged entry is never half-served.
  if (entry && !entry->verified()) {
    drop(url);
    entry.reset();
  }
  Exchange::Plan plan = Exchange::Plan::kFetch;
  if (entry) {
    plan = http_cache::isFresh(entry->response(), static_cast<int64_t>(std::time(nullptr)))
               ? Exchange::Plan::kServeFresh
               : Exchange::Plan::kRevalidate;
  }
  return std::make_unique<Exchange>(*this, url, std::move(entry), plan);
}

Exchange::Exchange(HttpCache& cache, std::string url, std::optional<Entry> entry, Plan plan)
    : cache_(cache), url_(std::move(url)), entry_(std::move(entry)), plan_(plan) {}

Exchange::~Exchange() = default;

std::vector<std::string> Exchange::requestFields() const {
  if (plan_ != Plan::kRevalidate || !entry_) return {};
  return http_cache::conditionalRequestFields(entry_->response());
}

bool Exchange::bodyStarts(const Response& response) {
  writer_.reset();
  withholding_ = response.status >= 500 && keptCopyUsable();
  if (withholding_) return false;
  if (!http_cache::mayStore(response.status, response.headers)) return true;
  writer_ = cache_.startWriting(url_, response.expectedBytes);
  stored_.status = response.status;
  stored_.reason = response.reason;
  stored_.toldLength = response.toldLength;
  stored_.redirected = response.redirected;
  stored_.requestTime = response.requestTime;
  stored_.responseTime = response.responseTime;
  stored_.headers = http_cache::keptFields(response.headers);
  return true;
}

void Exchange::bodyBytes(std::span<const char> bytes) {
  if (writer_ && !writer_->append(bytes)) writer_.reset();
}

Exchange::Next Exchange::requestEnded(Ending ending, const std::optional<Response>& response,
                                      std::string_view failure) {
  std::unique_ptr<Writer> writer = std::move(writer_);
  const long status = response ? response->status : 0;
  // RFC 9111, 4.2.4: a cache that cannot reach the origin may serve what it has, stale.
  if (ending == Ending::kUnreachable && keptCopyUsable()) {
    return serveKept("the server could not be reached (" + std::string(failure) + ")");
  }
  if (status >= 500 && (withholding_ || keptCopyUsable())) {
    std::string answered = "HTTP " + std::to_string(status);
    if (!response->reason.empty()) answered += " " + response->reason;
    return serveKept("the server answered " + answered);
  }
  if (ending == Ending::kWhole && status == 304 && plan_ == Plan::kRevalidate && entry_) {
    if (http_cache::notModifiedMatches(entry_->response(), response->headers)) {
      http_cache::StoredResponse updated = http_cache::updatedBy(
          entry_->response(), response->headers, response->requestTime, response->responseTime);
      if (http_cache::mayStore(200, updated.headers)) {
        cache_.refresh(url_, *entry_, std::move(updated));
      } else {
        cache_.drop(url_);
      }
      return Next::kServeEntry;
    }
    // The server's 304 is about a body we do not have: ask again, without conditions.
    cache_.drop(url_);
    entry_.reset();
    plan_ = Plan::kFetch;
    return Next::kFetchAgain;
  }
  if (ending == Ending::kWhole && status == 200) {
    // A whole 200 that may be kept replaces the entry; one that may not removes it (what was
    // kept is out of date). Either waits for the load to confirm the body (confirmBody).
    staged_.reset();
    if (writer) {
      if (std::optional<StagedBody> staged = writer->finish(stored_)) {
        staged_.emplace(std::move(*staged));
      }
    }
    awaitingConfirmation_ = writer == nullptr || staged_.has_value();
    return Next::kDone;
  }
  // Anything else changes nothing. A cut or cancelled body is abandoned with its writer; an
  // origin that could not be reached (kUnreachable) or answered an error leaves the entry as it
  // was, and the transfer's own outcome is handed on.
  return Next::kDone;
}

void Exchange::confirmBody(bool taken) {
  if (!awaitingConfirmation_) return;
  awaitingConfirmation_ = false;
  std::optional<StagedBody> staged = std::move(staged_);
  staged_.reset();
  if (!taken) return;  // the staged body is removed with it; the entry stays
  if (staged) {
    staged->confirm();
  } else {
    cache_.drop(url_);
  }
}

bool Exchange::keptCopyUsable() const {
  const std::chrono::seconds maxStale = cache_.options_.maxStale;
  if (!entry_ || maxStale.count() <= 0) return false;
  const int64_t age = unixNow() - entry_->response().responseTime;
  return age <= maxStale.count();
}

Exchange::Next Exchange::serveKept(std::string reason) {
  kept_.reason = std::move(reason);
  kept_.keptSecondsAgo = std::max<int64_t>(0, unixNow() - entry_->response().responseTime);
  if (cache_.diagnostics_) {
    cache_.diagnostics_(kept_.reason + "; using the copy kept " + ageText(kept_.keptSecondsAgo) +
                        " ago");
  }
  return Next::kServeKept;
}

}  // namespace quillmoor
