/*
 * Checks a timestamp from left to right, fixed digit fields, then calendar date, then zone, and
 * gives up at the first part that does not fit. What passes is put together as local time and
 * moved to UTC by the zone's offset.
 */
#include "guide/time/guide_time_parser.h"

#include <chrono>

namespace quillmoor::guide {

namespace {

// Reads `count` ASCII digits at text[at...]; -1 when any is not a digit.
int digits(std::string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    // The index is not checked here: callers first make sure that the text reaches at + count.
    char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Offset in seconds east of UTC from the zone text, or no value.
std::optional<int> zoneOffset(std::string_view zone) {
  // Taken before the prefix is removed, since the empty rest would fail the length check below.
  if (zone == "GMT") return 0;
  if (zone.starts_with("GMT")) {
    zone.remove_prefix(3);
    if (zone.size() != 6 || zone[3] != ':') return std::nullopt;  // GMT+HH:MM
  } else if (zone.size() == 6) {
    if (zone[3] != ':') return std::nullopt;  // +HH:MM
  } else if (zone.size() != 5) {
    return std::nullopt;  // +HHMM
  }
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  int hours = digits(zone, 1, 2);
  // Counted from the end, so one line serves both "+0530" and "+05:30".
  int minutes = digits(zone, zone.size() - 2, 2);
  if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59) return std::nullopt;
  int seconds = hours * 3600 + minutes * 60;
  return zone[0] == '-' ? -seconds : seconds;
}

}  // namespace

std::optional<Instant> GuideTimeParser::parse(std::string_view text) const {
  if (text.size() < 14) return std::nullopt;
  int year = digits(text, 0, 4);
  int month = digits(text, 4, 2);
  int day = digits(text, 6, 2);
  int hour = digits(text, 8, 2);
  int minute = digits(text, 10, 2);
  int second = digits(text, 12, 2);
  // A field with a non-digit is -1 and fails here, before the casts to unsigned; the day's upper
  // limit depends on the month and is left to date.ok().
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  // Qualified because the locals year, month and day hide the chrono types.
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;

  std::string_view rest = text.substr(14);
  int offset = 0;
  if (!rest.empty() && rest != " ") {
    if (rest[0] != ' ') return std::nullopt;
    std::optional<int> zone = zoneOffset(rest.substr(1));
    if (!zone) return std::nullopt;
    offset = *zone;
  }
  sys_seconds local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  // East of UTC is ahead, so the offset is subtracted: 20240101003000 +0100 is 23:30 UTC on 31
  // December 2023.
  return Instant(local - seconds(offset));
}

}  // namespace quillmoor::guide
