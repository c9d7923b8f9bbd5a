/*
 * Formats counts and sizes as short texts, with a fixed comma and decimal units.
 */
#include "platform/console/number_text.h"

#include <cstdio>
#include <iterator>

namespace quillmoor::console {

std::string thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  // From the right, so an insertion never shifts the places still to come; signed, because one or
  // two digits start below zero.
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
  // Stops at the last unit, so 5e15 bytes is "5000.0 TB".
  while (bytes >= 1000 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

}  // namespace quillmoor::console
