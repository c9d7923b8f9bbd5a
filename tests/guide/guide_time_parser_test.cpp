#include "guide/time/guide_time_parser.h"

#include <gtest/gtest.h>

namespace quillmoor::guide {
namespace {

int64_t epochSeconds(const Instant& instant) {
  return std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
}

struct Accepted {
  const char* text;
  int64_t epoch;
};

TEST(GuideTimeParser, ReadsEveryZoneFormAsTheSameInstant) {
  // 2025-01-01 12:00:00 UTC = 1735732800
  const Accepted cases[] = {
      {"20250101120000 +0000", 1735732800},
      {"20250101130000 +0100", 1735732800},
      {"20250101070000 -0500", 1735732800},
      {"20250101173000 +0530", 1735732800},
      {"20250101173000 +05:30", 1735732800},
      {"20250101130000 GMT+01:00", 1735732800},
      {"20250101070000 GMT-05:00", 1735732800},
      {"20250101120000 GMT", 1735732800},
      {"20250101120000", 1735732800},   // no zone: UTC
      {"20250101120000 ", 1735732800},  // no zone, one trailing space
      {"20250101000000 +2359", 1735603260},
      {"20240229235959 +0000", 1709251199},  // leap day
      {"20000229000000 +0000", 951782400},   // divisible by 400: leap
      {"19700101000000 +0000", 0},
      {"00010101000000 +0000", -62135596800},
      {"99991231235959 +0000", 253402300799},
  };
  GuideTimeParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto instant = parser.parse(c.text);
    ASSERT_TRUE(instant.has_value());
    EXPECT_EQ(epochSeconds(*instant), c.epoch);
  }
}

TEST(GuideTimeParser, RefusesTextsOutsideThePattern) {
  const char* refused[] = {
      "",
      "2025010112000",            // 13 digits
      "202501011200 +0000",       // 12 digits, no seconds
      "20250101120000  +0000",    // two spaces
      "20250101120000+0000",      // no space
      "20250101120000 +000",      // short offset
      "20250101120000 +00000",    // long offset
      "20250101120000 0000",      // no sign
      "20250101120000 +2400",     // offset hour out of range
      "20250101120000 +0060",     // offset minute out of range
      "20250101120000 +01:0",     // broken colon form
      "20250101120000 GMT+0100",  // localized form needs the colon
      "20250101120000 GMT+1",
      "20250101120000 BST",  // named zones are not read
      "20250101120000 UTC",
      "20250101120000 Z",
      "20250101120000 +0000 ",  // trailing text
      "20251301120000 +0000",   // month 13
      "20250001120000 +0000",   // month 0
      "20250100120000 +0000",   // day 0
      "20250132120000 +0000",   // day 32
      "20250229120000 +0000",   // not a leap year
      "19000229120000 +0000",   // divisible by 100, not by 400
      "20250431120000 +0000",   // April has 30 days
      "20250101240000 +0000",   // hour 24
      "20250101126000 +0000",   // minute 60
      "20250101120060 +0000",   // second 60
      "2025010112000a +0000",
      "-0250101120000 +0000",
      "{{now}} +0000",
  };
  GuideTimeParser parser;
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parser.parse(text).has_value());
  }
}

}  // namespace
}  // namespace quillmoor::guide
