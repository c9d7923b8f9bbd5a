// The names of the cache's files and the text of an entry's record.
//
// For a URL with key K (a 128-bit hash of the URL, in hex): the record "K.meta", its body
// "K-R.body" (R random, new for every body), and while they are written "K-R.tmp" and
// "K.meta-R.tmp" (and "K-R.check", how far a body being written has come). A body cut short that
// may be resumed has the record "K.part". A record is lines "name value", the first the format's
// name, the last "end CHECKSUM" over every line before it: a record cut short or changed is no
// record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/http_cache_policy.h"

namespace quillmoor::http_cache::internal {

inline constexpr std::string_view kRecordSuffix = ".meta";
// The record of a body cut short, kept to be resumed ("K.part"); its body is named as a whole
// one's and its record's told length is the whole body's.
inline constexpr std::string_view kPartialSuffix = ".part";
inline constexpr std::string_view kBodySuffix = ".body";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
// How far a writer of "K-R.tmp" has come, written beside it as "K-R.check": a part's record of
// the body's first bytes, renamed in as it grows. Once the writer is dead, the body's first bytes
// that check out against it become the part "K-R.body" with this as its record "K.part".
inline constexpr std::string_view kCheckpointSuffix = ".check";
// Taken (flock) by every process that writes, reserves room or sweeps.
inline constexpr std::string_view kLockName = "lock";

std::string hex(uint64_t value);
std::string keyOf(const std::string& url);
std::string randomName();
std::string recordName(const std::string& key);
std::string partialRecordName(const std::string& key);

struct Record {
  StoredResponse response;
  std::string bodyName;
  uint64_t size = 0;
  uint64_t checksum = 0;
};

std::string recordText(const Record& record);
// The record `text` holds, or none when it is not a whole record of `key`'s.
std::optional<Record> parseRecord(std::string_view text, const std::string& key);

}  // namespace quillmoor::http_cache::internal
