// The rules of the URL session's HTTP cache, as a private cache keeps them: which responses may
// be stored, how long a stored one stays fresh, how a stale one is revalidated and how a 304
// brings it up to date. Plain functions of plain values: no file, no clock, no thread.
//
// Only the header fields these rules read are kept with an entry (kKeptFields). Freshness comes
// from Cache-Control max-age or Expires alone: a response with neither is never fresh, so it is
// revalidated on every use rather than served on a guess from its Last-Modified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoor::http_cache {

// Header fields in the order received; names as sent (compared without case).
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The fields an entry keeps: validators, freshness and age. Nothing else of a response is written.
inline constexpr std::string_view kKeptFields[] = {
    "etag", "last-modified", "cache-control", "expires", "date", "age", "vary"};

// A response as the cache keeps it.
struct StoredResponse {
  long status = 200;
  std::string reason;
  // The body length the transfer told its caller (UrlSession::LengthHandler), when it told one.
  std::optional<uint64_t> toldLength;
  // The response came after a redirect: the redirect's own freshness is unknown, so the entry is
  // always revalidated.
  bool redirected = false;
  int64_t requestTime = 0;   // Unix seconds: the request was sent
  int64_t responseTime = 0;  // Unix seconds: the response arrived
  HeaderFields headers;      // the kept fields only
};

// The value of the first field with this name, or none. Fields that may repeat (Cache-Control)
// are read with allValues.
std::optional<std::string> fieldValue(const HeaderFields& headers, std::string_view name);
std::string allValues(const HeaderFields& headers, std::string_view name);

// The kept fields of `headers`.
HeaderFields keptFields(const HeaderFields& headers);

struct CacheControl {
  bool noStore = false;
  bool noCache = false;           // with or without field names: every use is revalidated
  std::optional<int64_t> maxAge;  // a malformed value counts as 0 (stale)
};
CacheControl parseCacheControl(std::string_view value);

// An HTTP date as Unix seconds, or none when the text is not a date.
std::optional<int64_t> parseHttpDate(const std::string& text);

// Whether a final response to a GET may be stored: a 200 with a validator or explicit freshness,
// without no-store, and not varying on everything (Vary: *).
bool mayStore(long status, const HeaderFields& headers);

// How long the response stays fresh, in seconds from its generation; 0 when nothing says.
int64_t freshnessLifetime(const StoredResponse& response);
// Its age at `now` (Unix seconds), as RFC 9111 counts it; sums that would overflow stop at the
// largest age (so an Age of 2^63-1 is never fresh).
int64_t currentAge(const StoredResponse& response, int64_t now);
// Whether it may be used at `now` without asking the server.
bool isFresh(const StoredResponse& response, int64_t now);

// The request fields that revalidate it (If-None-Match, If-Modified-Since), as "Name: value".
std::vector<std::string> conditionalRequestFields(const StoredResponse& response);

// Whether a 304 with these fields is about this stored response: every validator it carries
// (ETag, weakly compared; Last-Modified, as written) must agree with the stored one.
bool notModifiedMatches(const StoredResponse& response, const HeaderFields& notModified);
// The stored response brought up to date by a 304's fields, received at `responseTime` for a
// request sent at `requestTime`.
StoredResponse updatedBy(StoredResponse response, const HeaderFields& notModified,
                         int64_t requestTime, int64_t responseTime);

// The strong validator a part of this response may be asked for by (If-Range): its ETag when
// that is strong, else its Last-Modified when the HTTP rules count it strong (at least a minute
// before its Date); none otherwise, and a part of it is never resumed.
std::optional<std::string> strongValidator(const StoredResponse& response);
// Whether a 206 with these fields is the rest of this response from byte `from` on: its
// Content-Range starts at `from` and runs to the end of the whole length the response told, and
// its validator is the response's strong one, compared strongly.
bool continuesFrom(const StoredResponse& response, uint64_t from, const HeaderFields& partial);

}  // namespace quillmoor::http_cache
