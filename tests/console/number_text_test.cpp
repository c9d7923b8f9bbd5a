/*
 * Checks number formatting for the console and the parsing of durations, with one table of cases
 * for each. The first table holds text already formatted when the table is built, so its loop only
 * compares strings; the second holds raw input that its loop parses.
 */
#include "platform/console/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmoor::console {
namespace {

TEST(NumberText, GroupsThousandsAgreesInNumberAndScalesBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Units step by 1000 and keep one decimal above plain bytes: 48'260'000 is 48.26 MB and rounds
  // to 48.3, and 2.5e15 is 2500 times 1e12 because no unit follows TB.
  const Case cases[] = {
      {"no group below a thousand", thousands(999), "999"},
      {"a group at a thousand", thousands(1000), "1,000"},
      {"every third digit", thousands(1'234'567'890), "1,234,567,890"},
      {"zero", thousands(0), "0"},
      {"the largest count", thousands(UINT64_MAX), "18,446,744,073,709,551,615"},
      {"one takes the singular", plural(1, "byte", "bytes"), "1 byte"},
      {"zero takes the plural", plural(0, "byte", "bytes"), "0 bytes"},
      {"a plural count is grouped", plural(118'442, "programme", "programmes"),
       "118,442 programmes"},
      {"whole bytes below a kilobyte", byteSize(999), "999 B"},
      {"one decimal past it", byteSize(1'500), "1.5 kB"},
      {"rounded, not cut", byteSize(48'260'000), "48.3 MB"},
      {"the largest unit goes on counting", byteSize(2.5e15), "2500.0 TB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(NumberText, ReadsDurationsAsAUserWritesThem) {
  using std::chrono::seconds;
  struct Case {
    const char* text;
    std::optional<seconds> expected;
  };
  // Zero passes without a unit, but 7 does not. A day is 86400 seconds, so 106751991167300d still
  // fits and one day more must give nullopt instead of a wrapped count.
  const Case cases[] = {
      {"0", seconds(0)},
      {"90s", seconds(90)},
      {"30m", seconds(1800)},
      {"12h", seconds(43200)},
      {"7d", seconds(604800)},
      {"0d", seconds(0)},
      {"", std::nullopt},
      {"7", std::nullopt},
      {"d", std::nullopt},
      {"7w", std::nullopt},
      {"-1h", std::nullopt},
      {"1.5h", std::nullopt},
      {" 7d", std::nullopt},
      {"106751991167301d", std::nullopt},  // past the seconds an int64 holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDuration(c.text), c.expected);
  }
}

}  // namespace
}  // namespace quillmoor::console
