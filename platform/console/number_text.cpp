/*
 * Turns counts and byte sizes into text for people, and reads a typed duration back into seconds.
 */
#include "platform/console/number_text.h"

#include <charconv>
#include <cstdio>
#include <iterator>
#include <limits>

namespace quillmoor::console {

std::string thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an inserted comma never shifts a place still to come: 1234567 gets
  // one at 4, then at 1, giving "1,234,567".
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  const std::string_view word = n == 1 ? one : many;
  return thousands(n) + " " + std::string(word);
}

std::string byteSize(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in TB; 48200000 is divided twice and gives "48.2
  // MB".
  while (bytes >= 1000 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
  if (text == "0") return std::chrono::seconds(0);
  if (text.size() < 2) return std::nullopt;
  int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  int64_t count = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // Text left over, as in "1.5h", and a minus sign, which from_chars accepts, are refused.
  // Dividing the maximum by the unit tests for overflow before the multiplication can happen.
  if (error != std::errc() || end != digits.data() + digits.size() || count < 0 ||
      count > std::numeric_limits<int64_t>::max() / unit) {
    return std::nullopt;
  }
  return std::chrono::seconds(count * unit);
}

}  // namespace quillmoor::console
