// The cache's decisions for one transfer: serve fresh, revalidate or fetch; what a 304 means; and
// what becomes of the entry once the request ended.
#include <ctime>

#include "platform/net/http_cache.h"

namespace quillmoor {

using Exchange = HttpCache::Exchange;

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

void Exchange::bodyStarts(const Response& response) {
  writer_.reset();
  if (!http_cache::mayStore(response.status, response.headers)) return;
  writer_ = cache_.startWriting(url_, response.expectedBytes);
  stored_.status = response.status;
  stored_.reason = response.reason;
  stored_.toldLength = response.toldLength;
  stored_.redirected = response.redirected;
  stored_.requestTime = response.requestTime;
  stored_.responseTime = response.responseTime;
  stored_.headers = http_cache::keptFields(response.headers);
}

void Exchange::bodyBytes(std::span<const char> bytes) {
  if (writer_ && !writer_->append(bytes)) writer_.reset();
}

Exchange::Next Exchange::requestEnded(Ending ending, const std::optional<Response>& response) {
  std::unique_ptr<Writer> writer = std::move(writer_);
  const long status = response ? response->status : 0;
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
    // kept is out of date). The body becomes the entry once confirmed: here, as soon as it is
    // whole.
    if (writer) {
      if (std::optional<StagedBody> staged = writer->finish(stored_)) staged->confirm();
    } else {
      cache_.drop(url_);
    }
    return Next::kDone;
  }
  // Anything else changes nothing. A cut or cancelled body is abandoned with its writer; an
  // origin that could not be reached (kUnreachable) or answered an error leaves the entry as it
  // was, and the transfer's own outcome is handed on.
  return Next::kDone;
}

}  // namespace quillmoor
