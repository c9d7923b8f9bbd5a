// Fuzzes the guide timestamp parser with any text.
//
// Checks, beyond the sanitizers: a text that parses starts with fourteen digits; the instant it
// names, written back as fourteen digits of UTC and "+0000" (or any other spelling of UTC), parses
// to the same instant; the instant is a whole second.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "guide/time/guide_time_parser.h"

namespace {

using quillmoor::Instant;
using quillmoor::guide::GuideTimeParser;

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "guide_time_fuzzer: %s: \"%.*s\"\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// "yyyyMMddHHmmss" of the instant in UTC, or no value when its year has not four digits.
std::optional<std::string> utcDigits(Instant instant) {
  using namespace std::chrono;
  const sys_seconds whole = floor<seconds>(instant);
  const sys_days day = floor<days>(whole);
  const year_month_day date(day);
  const hh_mm_ss time(whole - day);
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return std::nullopt;
  char text[15];
  std::snprintf(text, sizeof text, "%04d%02u%02u%02ld%02ld%02ld", year,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return std::string(text, 14);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const GuideTimeParser parser;
  const std::optional<Instant> instant = parser.parse(text);
  if (!instant) return 0;

  if (text.size() < 14) fault("accepted a text shorter than fourteen digits", text);
  for (char c : text.substr(0, 14)) {
    if (c < '0' || c > '9') fault("accepted a text that does not start with fourteen digits", text);
  }
  if (*instant != std::chrono::floor<std::chrono::seconds>(*instant)) {
    fault("gave an instant that is not a whole second", text);
  }

  const std::optional<std::string> digits = utcDigits(*instant);
  if (!digits) return 0;  // the offset moved it out of four-digit years: not writable back
  for (const char* zone : {" +0000", " -0000", " +00:00", " GMT+00:00", " GMT", "", " "}) {
    const std::string back = *digits + zone;
    if (parser.parse(back) != instant) fault("did not read back what it parsed", back);
  }
  return 0;
}
