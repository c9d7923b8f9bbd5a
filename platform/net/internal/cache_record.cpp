#include "platform/net/internal/cache_record.h"

#include <xxhash.h>

#include <charconv>
#include <cstdio>
#include <random>

namespace quillmoor::http_cache::internal {

namespace {

constexpr std::string_view kRecordMagic = "quillmoor http cache 2";

std::optional<uint64_t> number(std::string_view text, int base = 10) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

int64_t signedNumber(std::string_view text) {
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::string hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string keyOf(const std::string& url) {
  const XXH128_hash_t hash = XXH3_128bits(url.data(), url.size());
  return hex(hash.high64) + hex(hash.low64);
}

std::string randomName() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return hex(generator());
}

std::string recordName(const std::string& key) {
  return key + std::string(kRecordSuffix);
}

std::string partialRecordName(const std::string& key) {
  return key + std::string(kPartialSuffix);
}

std::string recordText(const Record& record) {
  const StoredResponse& r = record.response;
  std::string text(kRecordMagic);
  text += "\nbody " + record.bodyName;
  text += "\nlength " + std::to_string(record.size);
  text += "\nchecksum " + hex(record.checksum);
  text += "\ntold-length " + (r.toldLength ? std::to_string(*r.toldLength) : std::string("none"));
  text += "\nstatus " + std::to_string(r.status) + " " + r.reason;
  text += "\nredirected " + std::string(r.redirected ? "1" : "0");
  text += "\ntimes " + std::to_string(r.requestTime) + " " + std::to_string(r.responseTime);
  for (const auto& [name, value] : r.headers) text += "\nfield " + name + ": " + value;
  text += "\n";
  text += "end " + hex(XXH3_64bits(text.data(), text.size())) + "\n";
  return text;
}

std::optional<Record> parseRecord(std::string_view text, const std::string& key) {
  const size_t endLine = text.rfind("end ");
  if (endLine == std::string_view::npos || endLine == 0 || text[endLine - 1] != '\n' ||
      !text.ends_with("\n")) {
    return std::nullopt;
  }
  const std::string_view body = text.substr(0, endLine);
  std::optional<uint64_t> sum = number(text.substr(endLine + 4, text.size() - endLine - 5), 16);
  if (!sum || *sum != XXH3_64bits(body.data(), body.size())) return std::nullopt;

  Record record;
  StoredResponse& r = record.response;
  size_t at = 0;
  bool first = true;
  while (at < body.size()) {
    const size_t newline = body.find('\n', at);
    const std::string_view line = body.substr(at, newline - at);
    at = newline + 1;
    if (first) {
      if (line != kRecordMagic) return std::nullopt;
      first = false;
      continue;
    }
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    if (name == "body") {
      record.bodyName = value;
    } else if (name == "length") {
      record.size = number(value).value_or(0);
    } else if (name == "checksum") {
      record.checksum = number(value, 16).value_or(0);
    } else if (name == "told-length") {
      if (value != "none") r.toldLength = number(value);
    } else if (name == "status") {
      const size_t gap = value.find(' ');
      r.status = static_cast<long>(number(value.substr(0, gap)).value_or(0));
      if (gap != std::string_view::npos) r.reason = value.substr(gap + 1);
    } else if (name == "redirected") {
      r.redirected = value == "1";
    } else if (name == "times") {
      const size_t gap = value.find(' ');
      if (gap == std::string_view::npos) return std::nullopt;
      r.requestTime = signedNumber(value.substr(0, gap));
      r.responseTime = signedNumber(value.substr(gap + 1));
    } else if (name == "field") {
      const size_t colon = value.find(": ");
      if (colon == std::string_view::npos) return std::nullopt;
      r.headers.emplace_back(value.substr(0, colon), value.substr(colon + 2));
    }
  }
  // A body name is ours alone: the key, a dash, a random part and the suffix, never a path.
  if (record.bodyName.find('/') != std::string::npos || !record.bodyName.ends_with(kBodySuffix) ||
      !record.bodyName.starts_with(key + "-") || record.size == 0) {
    return std::nullopt;
  }
  return record;
}

}  // namespace quillmoor::http_cache::internal
