// Writes instants as the fourteen digits of XMLTV time text (yyyyMMddHHmmss), proleptic Gregorian,
// without any allocation.
#pragma once

#include <cstdint>

namespace quillmoor::bench::internal {

// out receives exactly 14 characters (no terminator) for the local time unixSeconds +
// offsetSeconds. REQUIRES: the local time lies in years 0 to 9999.
inline void formatXmltvTime(int64_t unixSeconds, int offsetSeconds, char* out) {
  const int64_t local = unixSeconds + offsetSeconds;
  int64_t days = local / 86400;
  int64_t secondsOfDay = local % 86400;
  if (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  // Civil date from a day count (days since 1970-01-01), after H. Hinnant's algorithm.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  auto two = [](char* at, int64_t v) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  two(out, year / 100);
  two(out + 2, year % 100);
  two(out + 4, month);
  two(out + 6, day);
  two(out + 8, secondsOfDay / 3600);
  two(out + 10, secondsOfDay / 60 % 60);
  two(out + 12, secondsOfDay % 60);
}

}  // namespace quillmoor::bench::internal
