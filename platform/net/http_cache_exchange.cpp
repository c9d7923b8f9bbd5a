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
  std::optional<Entry> part;
  if (entry) {
    plan = http_cache::isFresh(entry->response(), static_cast<int64_t>(std::time(nullptr)))
               ? Exchange::Plan::kServeFresh
               : Exchange::Plan::kRevalidate;
  } else if ((part = openPartial(url))) {
    // A part is resumed only when every byte of it is as written and the rest can be asked
    // for by a validator that names these exact bytes.
    const std::optional<uint64_t> whole = part->response().toldLength;
    if (!part->verified() || !http_cache::strongValidator(part->response()) || !whole ||
        *whole <= part->size()) {
      dropPartial(url);
      part.reset();
    } else {
      plan = Exchange::Plan::kResume;
    }
  }
  return std::make_unique<Exchange>(*this, url, std::move(entry), plan, std::move(part));
}

Exchange::Exchange(HttpCache& cache, std::string url, std::optional<Entry> entry, Plan plan,
                   std::optional<Entry> part)
    : cache_(cache),
      url_(std::move(url)),
      entry_(std::move(entry)),
      plan_(plan),
      part_(std::move(part)) {}

Exchange::~Exchange() = default;

std::vector<std::string> Exchange::requestFields() const {
  if (plan_ == Plan::kResume && part_) {
    return {"Range: bytes=" + std::to_string(part_->size()) + "-",
            "If-Range: " + http_cache::strongValidator(part_->response()).value_or("")};
  }
  if (plan_ != Plan::kRevalidate || !entry_) return {};
  return http_cache::conditionalRequestFields(entry_->response());
}

Exchange::BodyStart Exchange::bodyStarts(const Response& response) {
  writer_.reset();
  resumed_.reset();
  withholding_ = response.status >= 500 && keptCopyUsable();
  if (withholding_) return BodyStart::kWithhold;
  if (plan_ == Plan::kResume && part_ && response.status == 206) {
    const http_cache::StoredResponse& cut = part_->response();
    const uint64_t kept = part_->size();
    if (!response.expectedBytes || kept + *response.expectedBytes != *cut.toldLength ||
        !http_cache::continuesFrom(cut, kept, response.headers)) {
      refusedPart_ = true;
      return BodyStart::kRefuse;
    }
    Resumed resumed;
    resumed.bytesKept = kept;
    resumed.bytesToMove = *response.expectedBytes;
    resumed.response =
        http_cache::updatedBy(cut, response.headers, response.requestTime, response.responseTime);
    stored_ = resumed.response;
    resumed_ = std::move(resumed);
    // The whole body is written anew, the part's bytes first, as one entry with one checksum.
    writer_ = cache_.startWriting(url_, cut.toldLength);
    checkpointIfItCouldBeAPart(response);
    return BodyStart::kResumed;
  }
  if (plan_ == Plan::kResume && part_) {
    // The server sent the whole body (it ignores ranges, or the body changed): the part is of
    // no use now.
    cache_.dropPartial(url_);
    part_.reset();
  }
  if (!http_cache::mayStore(response.status, response.headers)) return BodyStart::kHandOn;
  writer_ = cache_.startWriting(url_, response.expectedBytes);
  stored_.status = response.status;
  stored_.reason = response.reason;
  stored_.toldLength = response.toldLength;
  stored_.redirected = response.redirected;
  stored_.requestTime = response.requestTime;
  stored_.responseTime = response.responseTime;
  stored_.headers = http_cache::keptFields(response.headers);
  checkpointIfItCouldBeAPart(response);
  return BodyStart::kHandOn;
}

// A body that could be kept as a part when cut (see requestEnded()), of bytes the server counts
// as it sends them (a 206 that continues a part was checked to be), records how far it has come, so
// that a process killed mid-body leaves one too.
void Exchange::checkpointIfItCouldBeAPart(const Response& response) {
  if (writer_ && stored_.status == 200 && stored_.toldLength &&
      (response.status == 206 || response.expectedBytes == stored_.toldLength) &&
      http_cache::strongValidator(stored_)) {
    writer_->checkpointAs(stored_);
  }
}

void Exchange::bodyBytes(std::span<const char> bytes) {
  if (writer_ && !writer_->append(bytes)) writer_.reset();
}

bool Exchange::servePart(const std::function<bool(std::span<const char>)>& piece) {
  if (!part_ || !resumed_) return false;
  return part_->serve([&](std::span<const char> bytes) {
    if (!piece(bytes)) return false;
    bodyBytes(bytes);
    return true;
  });
}

Exchange::Next Exchange::requestEnded(Ending ending, const std::optional<Response>& response,
                                      std::string_view failure) {
  std::unique_ptr<Writer> writer = std::move(writer_);
  const long status = response ? response->status : 0;
  if (refusedPart_ || (plan_ == Plan::kResume && part_ && ending == Ending::kWhole &&
                       status != 206 && status < 500)) {
    // Not the rest of the part (a 206 of other bytes or another body, a 416): the part goes, and
    // the body is asked for whole. Nothing of this answer reached the load.
    refusedPart_ = false;
    cache_.dropPartial(url_);
    part_.reset();
    plan_ = Plan::kFetch;
    return Next::kFetchAgain;
  }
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
  if (ending == Ending::kWhole && (status == 200 || (status == 206 && resumed_))) {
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
  // A body cut short by the network is kept, to be resumed, when a validator names its bytes
  // exactly and its whole length is known.
  if (ending == Ending::kCut && writer && stored_.status == 200 && stored_.toldLength &&
      http_cache::strongValidator(stored_)) {
    writer->keepPartial(stored_);
    return Next::kDone;
  }
  // Anything else changes nothing. A cancelled body is abandoned with its writer; an
  // origin that could not be reached (kUnreachable) or answered an error leaves the entry as it
  // was, and the transfer's own outcome is handed on.
  return Next::kDone;
}

void Exchange::confirmBody(bool taken) {
  if (!awaitingConfirmation_) return;
  awaitingConfirmation_ = false;
  std::optional<StagedBody> staged = std::move(staged_);
  staged_.reset();
  if (!taken) {
    // The staged body is removed with it; the entry stays. The part a body that was not what
    // the load asked for continued is no better.
    if (resumed_) cache_.dropPartial(url_);
    return;
  }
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
