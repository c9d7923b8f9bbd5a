// A programme's times and channel reach the stored maps, and from them the script and the tool,
// exactly as the document wrote them, whatever their spelling; equal texts are held once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guide/loading/epg_list_builder.h"
#include "guide_test_kit.h"
#include "tests/support/temp_file.h"

namespace quillmoor::guide {
namespace {

using quillmoor::testing::TempFile;
using testkit::at;
using testkit::GuideProbe;

const char* const kNow = "20250101120000 +0000";

// Stops that end after kNow in every zone spelling the reader takes, as attribute text and as
// the text the maps must give back.
struct TimeText {
  std::string written;
  std::string read;
};
const std::vector<TimeText> kStops = {
    {"20250101130000 +0000", "20250101130000 +0000"},
    {"20250101140000 -0130", "20250101140000 -0130"},
    {"20250101140000 +01:00", "20250101140000 +01:00"},
    {"20250101140000 GMT+01:00", "20250101140000 GMT+01:00"},
    {"20250101140000 GMT-01:00", "20250101140000 GMT-01:00"},
    {"20250101140000 GMT", "20250101140000 GMT"},
    {"20250101140000", "20250101140000"},
    {"20250101140000 ", "20250101140000 "},
};
// Starts are kept whatever they say: the pattern's spellings and texts that do not fit it.
const std::vector<TimeText> kStarts = {
    {"20250101110000 +0000", "20250101110000 +0000"},
    {"20250101110000 +01:00", "20250101110000 +01:00"},
    {"20250101110000", "20250101110000"},
    {"", ""},
    {"not a time", "not a time"},
    {"2025-01-01 11:00", "2025-01-01 11:00"},
    {"20250101110000 +00000", "20250101110000 +00000"},
    {"  20250101110000", "  20250101110000"},
    {"20250101110000 &amp; &#x41;", "20250101110000 & A"},
    {"\xd0\xa1\xd1\x96\xd1\x87\xd0\xb5\xd0\xbd\xd1\x8c 1",
     "\xd0\xa1\xd1\x96\xd1\x87\xd0\xb5\xd0\xbd\xd1\x8c 1"},
    {std::string(300, '9'), std::string(300, '9')},
};

TEST(ProgrammeTexts, EveryTimeSpellingReachesTheMapsAsWritten) {
  std::string document = R"(<?xml version="1.0" encoding="UTF-8"?><tv>)"
                         R"(<channel id="a"><display-name>A</display-name></channel>)"
                         R"(<channel id="b"><display-name>B</display-name></channel>)";
  std::vector<std::pair<std::string, std::string>> expected;  // stop, start of channel a's maps
  for (size_t i = 0; i < kStops.size() * kStarts.size(); ++i) {
    const TimeText& stop = kStops[i % kStops.size()];
    const TimeText& start = kStarts[i % kStarts.size()];
    for (const char* channel : {"a", "b"}) {
      document += "<programme start=\"" + start.written + "\" stop=\"" + stop.written +
                  "\" channel=\"" + channel + "\"><title>p" + std::to_string(i) +
                  "</title></programme>";
    }
    expected.emplace_back(stop.read, start.read);
  }
  // Stops the reader does not take: those programmes are dropped, not rewritten.
  for (const char* unreadable : {"2025-01-01 13:00", "20250101130000 +0000x", "tomorrow"}) {
    document += std::string("<programme start=\"") + kNow + "\" stop=\"" + unreadable +
                "\" channel=\"a\"><title>dropped</title></programme>";
  }
  document += "</tv>";
  TempFile file(document);
  GuideProbe probe(at(kNow));
  ASSERT_TRUE(probe.load(file.url()).stored());

  for (const char* channel : {"a", "b"}) {
    SCOPED_TRACE(channel);
    const Value map = probe.channel(channel);
    std::span<const Value> programmes = map.find("programmes")->asList();
    ASSERT_EQ(programmes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(programmes[i].find("stop")->asString(), expected[i].first);
      EXPECT_EQ(programmes[i].find("start")->asString(), expected[i].second);
      EXPECT_EQ(programmes[i].find("channel")->asString(), channel);
    }
  }
  // What the tool prints is the same texts, escaped as JSON.
  const Value eighth = probe.channel("a").find("programmes")->asList()[8];
  EXPECT_EQ(eighth.toJson(),
            R"({"stop":"20250101130000 +0000","title":"p8","channel":"a","desc":null,)"
            R"("start":"20250101110000 & A"})");
}

TEST(ProgrammeTexts, EqualTimesAndAChannelsIdAreHeldOnce) {
  EpgListBuilder builder(at(kNow));
  const std::string composed = "caf\xc3\xa9";
  const std::string decomposed = "cafe\xcc\x81";
  builder.addChannel({"A", {}, "a"});
  builder.addChannel({"Caf", {}, composed});
  for (const std::string& channel : {std::string("a"), decomposed}) {
    for (const char* stop : {"20250101130000 +0000", "20250101140000 +01:00"}) {
      builder.addProgramme(Programme{stop, "t", channel, {}, "20250101120000 +0000"});
    }
  }
  const std::vector<Value> maps = builder.finish();
  ASSERT_EQ(maps.size(), 2u);
  const auto programme = [&](size_t channel, size_t i) {
    return maps[channel].find("programmes")->asList()[i];
  };
  // The same stop text in two channels, and a start that repeats another programme's time.
  EXPECT_EQ(programme(0, 0).find("stop")->identity(), programme(1, 0).find("stop")->identity());
  EXPECT_EQ(programme(0, 1).find("stop")->identity(), programme(1, 1).find("stop")->identity());
  EXPECT_EQ(programme(0, 0).find("start")->identity(), programme(1, 1).find("start")->identity());
  // The channel's id is its programmes' text where the bytes are equal, and only there.
  EXPECT_EQ(maps[0].find("id")->identity(), programme(0, 0).find("channel")->identity());
  EXPECT_EQ(maps[1].find("id")->asString(), composed);
  EXPECT_EQ(programme(1, 0).find("channel")->asString(), decomposed);
}

}  // namespace
}  // namespace quillmoor::guide
