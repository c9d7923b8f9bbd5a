// The guide timestamp parser: reads XMLTV time texts of the pattern "yyyyMMddHHmmss ZZZZ".
//
// Accepted: fourteen digits (Gregorian year, month, day, hour 00-23, minute, second; every field
// range-checked, leap years honoured), then a space and a zone offset in one of the forms
// "+HHMM", "-HHMM", "+HH:MM", "GMT+HH:MM" (also with "-") and "GMT" alone. Fourteen digits with no
// zone, with or without one trailing space, are UTC, as the XMLTV format says. Anything else gives
// no value. The parser allocates nothing and keeps no state: any thread may use one.
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/clock.h"

namespace quillmoor::guide {

class GuideTimeParser {
 public:
  static constexpr std::string_view kPattern = "yyyyMMddHHmmss ZZZZ";

  // The instant the text names, offset applied, or no value when it does not fit the pattern.
  std::optional<Instant> parse(std::string_view text) const;
};

}  // namespace quillmoor::guide
