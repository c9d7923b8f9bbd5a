/*
 * Decides, from header fields and times alone, whether a response may be kept, whether a kept one
 * is still fresh, and whether a later answer belongs to it. These functions hold no state.
 * HttpCache::exchange() plans with isFresh() and strongValidator(); Exchange then asks mayStore()
 * before it writes a new body. updatedBy() trusts its caller: notModifiedMatches() must have
 * accepted a 304, or continuesFrom() a 206, before their fields are merged into the stored
 * response.
 */
#include "platform/net/http_cache_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quillmoor::http_cache {

namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for a negative char, which a header byte above 127 can be;
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits a list field at commas outside quoted strings.
std::vector<std::string_view> listItems(std::string_view value) {
  std::vector<std::string_view> items;
  bool quoted = false;
  size_t start = 0;
  // Runs one step past the end so that the last item is closed like the others: `a, "b,c"` gives
  // `a` and `"b,c"`. Empty items are dropped.
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    if (i == value.size() || (value[i] == ',' && !quoted)) {
      std::string_view item = trimmed(value.substr(start, i - start));
      if (!item.empty()) items.push_back(item);
      start = i + 1;
    }
  }
  return items;
}

// A delta-seconds value; one too large to hold is `tooLarge`.
std::optional<int64_t> seconds(std::string_view text, int64_t tooLarge = INT32_MAX) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On overflow from_chars still moves `end` past the digits, so 99999999999999999999 gives
  // `tooLarge`, while the same digits followed by a letter fall through to none.
  if (ec == std::errc::result_out_of_range && end == text.data() + text.size()) {
    return tooLarge;
  }
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Sums and differences of seconds that stop at the ends of int64_t instead of wrapping: an Age
// of 2^63-1 is an entry as old as can be, never a negative one.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // A sum overflows only when both terms have the same sign, so the sign of `b` tells which end
  // was passed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t difference = 0;
  // Subtracting a negative can only overflow upwards, a positive only downwards.
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? INT64_MAX : INT64_MIN;
  return difference;
}

}  // namespace

// Of a repeated field only the first value is seen; list fields go through allValues() instead.
std::optional<std::string> fieldValue(const HeaderFields& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalNoCase(key, name)) return value;
  }
  return std::nullopt;
}

// Repeated fields read as one list: `no-store` and `max-age=60` on two lines become `no-store,
// max-age=60`. Empty when the field is absent.
std::string allValues(const HeaderFields& headers, std::string_view name) {
  std::string joined;
  for (const auto& [key, value] : headers) {
    if (!equalNoCase(key, name)) continue;
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

HeaderFields keptFields(const HeaderFields& headers) {
  HeaderFields kept;
  for (const auto& field : headers) {
    for (std::string_view name : kKeptFields) {
      if (equalNoCase(field.first, name)) {
        // Each field is copied once; repeats of a kept name stay, in the order received.
        kept.push_back(field);
        break;
      }
    }
  }
  return kept;
}

CacheControl parseCacheControl(std::string_view value) {
  CacheControl control;
  for (std::string_view item : listItems(value)) {
    const size_t equals = item.find('=');
    // Without an equals sign find() gives npos, and substr() then takes the whole item as the
    // name.
    const std::string_view name = trimmed(item.substr(0, equals));
    const std::string_view argument =
        equals == std::string_view::npos ? std::string_view() : trimmed(item.substr(equals + 1));
    if (equalNoCase(name, "no-store")) {
      control.noStore = true;
    } else if (equalNoCase(name, "no-cache")) {
      control.noCache = true;
    } else if (equalNoCase(name, "max-age")) {
      // A repeated or malformed max-age leaves the response stale.
      std::optional<int64_t> age = seconds(argument);
      // Tests whether a max-age was seen, not its value: `max-age=60, max-age=90` sets 60, then 0,
      // and a first `max-age=0` also counts as seen.
      control.maxAge = control.maxAge || !age ? 0 : *age;
    }
  }
  return control;
}

std::optional<int64_t> parseHttpDate(const std::string& text) {
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return static_cast<int64_t>(when);
}

bool mayStore(long status, const HeaderFields& headers) {
  // After a 304 the caller passes 200 with the merged fields, so the answer is about the entry,
  // not about the 304.
  if (status != 200) return false;
  const CacheControl control = parseCacheControl(allValues(headers, "cache-control"));
  if (control.noStore) return false;
  // The items are views into the joined text, which must outlive the loop.
  const std::string vary = allValues(headers, "vary");
  for (std::string_view field : listItems(vary)) {
    if (field == "*") return false;
  }
  // An entry needs a validator to be asked about again or a stated lifetime; with neither it could
  // never be of use. A no-cache response is kept, but isFresh() refuses it.
  return fieldValue(headers, "etag") || fieldValue(headers, "last-modified") || control.maxAge ||
         fieldValue(headers, "expires");
}

int64_t freshnessLifetime(const StoredResponse& response) {
  const CacheControl control = parseCacheControl(allValues(response.headers, "cache-control"));
  // max-age wins over Expires even when it is 0.
  if (control.maxAge) return *control.maxAge;
  std::optional<std::string> expiresText = fieldValue(response.headers, "expires");
  if (!expiresText) return 0;
  // An Expires that is not a date means "already expired".
  std::optional<int64_t> expires = parseHttpDate(*expiresText);
  if (!expires) return 0;
  std::optional<std::string> dateText = fieldValue(response.headers, "date");
  std::optional<int64_t> date = dateText ? parseHttpDate(*dateText) : std::nullopt;
  // Expires and Date both come from the server's clock, so an error in the local one cancels out:
  // ten minutes between them is 600 whatever the time here.
  return std::max<int64_t>(0, saturatingSub(*expires, date.value_or(response.responseTime)));
}

// With Date 1000, request 1008, response 1010, Age 5 and now 1100: the apparent age is 10, Age
// plus delay is 7, the larger is 10, and 90 seconds kept since make 100.
int64_t currentAge(const StoredResponse& response, int64_t now) {
  std::optional<std::string> dateText = fieldValue(response.headers, "date");
  std::optional<int64_t> date = dateText ? parseHttpDate(*dateText) : std::nullopt;
  const int64_t apparentAge = std::max<int64_t>(
      0, saturatingSub(response.responseTime, date.value_or(response.responseTime)));
  std::optional<std::string> ageText = fieldValue(response.headers, "age");
  // An Age past what int64_t holds is as old as can be.
  const int64_t ageValue = ageText ? seconds(trimmed(*ageText), INT64_MAX).value_or(0) : 0;
  const int64_t responseDelay =
      std::max<int64_t>(0, saturatingSub(response.responseTime, response.requestTime));
  const int64_t initialAge = std::max(apparentAge, saturatingAdd(ageValue, responseDelay));
  return saturatingAdd(initialAge, std::max<int64_t>(0, saturatingSub(now, response.responseTime)));
}

bool isFresh(const StoredResponse& response, int64_t now) {
  if (response.redirected) return false;
  if (parseCacheControl(allValues(response.headers, "cache-control")).noCache) return false;
  // A clock set back since the response arrived says nothing about its age: ask the server.
  if (now < response.responseTime) return false;
  // Strictly greater, so a lifetime of 0 is never fresh, even in the second the response arrived.
  return freshnessLifetime(response) > currentAge(response, now);
}

// Empty for an entry kept only for its lifetime; the request then goes out without conditions.
std::vector<std::string> conditionalRequestFields(const StoredResponse& response) {
  std::vector<std::string> fields;
  if (std::optional<std::string> etag = fieldValue(response.headers, "etag")) {
    fields.push_back("If-None-Match: " + *etag);
  }
  if (std::optional<std::string> modified = fieldValue(response.headers, "last-modified")) {
    fields.push_back("If-Modified-Since: " + *modified);
  }
  return fields;
}

// A 304 that names neither validator matches. One that names a validator the entry lacks does not,
// and the caller then drops the entry and fetches again.
bool notModifiedMatches(const StoredResponse& response, const HeaderFields& notModified) {
  // A weak comparison: a 304 only ever chooses among representations the server sent us.
  auto opaque = [](std::string_view tag) {
    tag = trimmed(tag);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
  };
  if (std::optional<std::string> sent = fieldValue(notModified, "etag")) {
    std::optional<std::string> stored = fieldValue(response.headers, "etag");
    if (!stored || opaque(*stored) != opaque(*sent)) return false;
  }
  if (std::optional<std::string> sent = fieldValue(notModified, "last-modified")) {
    std::optional<std::string> stored = fieldValue(response.headers, "last-modified");
    if (!stored || trimmed(*stored) != trimmed(*sent)) return false;
  }
  return true;
}

StoredResponse updatedBy(StoredResponse response, const HeaderFields& notModified,
                         int64_t requestTime, int64_t responseTime) {
  const HeaderFields fresh = keptFields(notModified);
  HeaderFields merged;
  for (const auto& field : response.headers) {
    // Every old value of a name the new answer carries goes, so old and new values of one field
    // never mix.
    if (!fieldValue(fresh, field.first)) merged.push_back(field);
  }
  merged.insert(merged.end(), fresh.begin(), fresh.end());
  response.headers = std::move(merged);
  // Status, reason and told length stay those of the stored response; only the fields and times
  // move on, so time in the cache is counted from the new answer.
  response.requestTime = requestTime;
  response.responseTime = responseTime;
  return response;
}

std::optional<std::string> strongValidator(const StoredResponse& response) {
  if (std::optional<std::string> etag = fieldValue(response.headers, "etag")) {
    const std::string_view tag = trimmed(*etag);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') return std::string(tag);
    // An ETag decides alone: a weak one does not fall back to Last-Modified.
    return std::nullopt;  // a weak tag (W/"...") or no tag at all names no exact bytes
  }
  std::optional<std::string> modified = fieldValue(response.headers, "last-modified");
  std::optional<std::string> dateText = fieldValue(response.headers, "date");
  if (!modified || !dateText) return std::nullopt;
  std::optional<int64_t> at = parseHttpDate(*modified);
  std::optional<int64_t> date = parseHttpDate(*dateText);
  // Last-Modified counts whole seconds, so a body could change again within the same one. A Date
  // 59 s later is refused, 60 s later accepted.
  if (!at || !date || *date - *at < 60) return std::nullopt;
  return std::string(trimmed(*modified));
}

bool continuesFrom(const StoredResponse& response, uint64_t from, const HeaderFields& partial) {
  const std::optional<std::string> validator = strongValidator(response);
  if (!validator || !response.toldLength) return false;
  // Picks the field strongValidator() took its answer from, so like is compared with like.
  const bool byTag = fieldValue(response.headers, "etag").has_value();
  const std::optional<std::string> given = fieldValue(partial, byTag ? "etag" : "last-modified");
  if (!given || trimmed(*given) != *validator) return false;
  // "bytes FROM-LAST/TOTAL", with LAST the whole body's last byte.
  const std::optional<std::string> range = fieldValue(partial, "content-range");
  if (!range) return false;
  // With 262144 bytes kept of 1000000, only `bytes 262144-999999/1000000` will do; a shorter range
  // or an unknown total is refused. The told length must not be 0, or the subtraction wraps;
  // exchange() resumes only parts shorter than it.
  const std::string expected = "bytes " + std::to_string(from) + "-" +
                               std::to_string(*response.toldLength - 1) + "/" +
                               std::to_string(*response.toldLength);
  return trimmed(*range) == expected;
}

}  // namespace quillmoor::http_cache
