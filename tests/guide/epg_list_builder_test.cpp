/*
 * Builds channel lists from small hand-written guides and checks which programmes are kept, how
 * they are grouped and in what order. Each test passes channels and programmes to build, which
 * fixes the clock at noon UTC on 1 January 2025 and returns the list of channel maps. The maps are
 * then read by key, with titles used to compare the programmes of one channel at a glance. Tests
 * share no state, since each call to build makes its own manager.
 */
#include <gtest/gtest.h>

#include "guide/module/background_manager.h"
#include "guide_test_kit.h"

namespace quillmoor::guide {
namespace {

using testkit::at;

const char* const kNow = "20250101120000 +0000";

// The channel comes first here, while Programme itself starts with the stop. The description stays
// empty and the start is the same for all, so a test varies only what decides keeping and
// grouping.
Programme programme(std::string channel, std::string stop, std::string title = "t") {
  return Programme{
      std::move(stop), std::move(title), std::move(channel), {}, "20250101000000 +0000"};
}

// The clock has to be set before the manager is created, as the environment is handed over there;
// the fixed time makes "ended" mean the same on each run.
std::vector<Value> build(const std::vector<Channel>& channels,
                         const std::vector<Programme>& programmes) {
  GuideEnvironment env;
  env.clock = Clock::fixed(at(kNow));
  return BackgroundManager::create(env)->buildEpgList(channels, programmes);
}

std::vector<std::string> titles(const Value& channelMap) {
  std::vector<std::string> out;
  for (const Value& p : channelMap.find("programmes")->asList()) {
    out.emplace_back(p.find("title")->asString());
  }
  return out;
}

TEST(BuildEpgList, KeepsOnlyProgrammesThatEndAfterTheLoadTime) {
  // The stop must be strictly later than noon UTC: 13:00 at +0100 is exactly noon and goes, one
  // second later stays. Channel "gone" loses its one programme and so is left out, which gives a
  // size of one.
  auto result =
      build({{"A", {}, "a"}, {"Gone", {}, "gone"}},
            {programme("a", "20250101120000 +0000", "ends now"),
             programme("a", "20250101120001 +0000", "one second later"),
             programme("a", "20250101130000 +0100", "ends now, other offset"),
             programme("a", "not a time", "unreadable stop"), Programme{{}, "no stop", "a", {}, {}},
             programme("a", "20250101110000 +0000", "ended"),
             programme("a", "20250101100000", "ended, no zone"),
             programme("gone", "20250101115959 +0000", "all ended")});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(titles(result[0]), std::vector<std::string>{"one second later"});
}

TEST(BuildEpgList, GroupsProgrammesUnderDeclaredChannelsInDocumentOrder) {
  // Four declarations give three maps, because "a" is declared twice. The programme of "nobody"
  // has no declared channel and is dropped, while the one without a channel joins the channel
  // whose id is empty.
  auto result = build(
      {{"B", "b.png", "b"}, {"A", {}, "a"}, {"Empty id", {}, ""}, {"A again", "a.png", "a"}},
      {programme("a", "20250101150000 +0000", "a3"), programme("b", "20250101130000 +0000", "b1"),
       programme("a", "20250101130000 +0000", "a1"), programme("nobody", "20250101130000 +0000"),
       Programme{"20250101130000 +0000", "no channel", {}, {}, {}},
       programme("a", "20250101140000 +0000", "a2")});
  ASSERT_EQ(result.size(), 3u);
  // Order of first declaration; the later declaration of "a" gives its name and icon.
  EXPECT_EQ(
      result[0].toJson(),
      R"({"id":"b","display_name":"B","icon":"b.png","programmes":[{"stop":"20250101130000 +0000","title":"b1","channel":"b","desc":null,"start":"20250101000000 +0000"}]})");
  EXPECT_EQ(result[1].find("display_name")->asString(), "A again");
  EXPECT_EQ(result[1].find("icon")->asString(), "a.png");
  EXPECT_EQ(titles(result[1]), (std::vector<std::string>{"a3", "a1", "a2"}));  // not sorted
  EXPECT_EQ(result[2].find("id")->asString(), "");
  EXPECT_EQ(titles(result[2]), std::vector<std::string>{"no channel"});
  // Being grouped under the empty id does not rewrite the programme: its missing channel still
  // reads as null.
  EXPECT_TRUE(result[2].find("programmes")->asList()[0].find("channel")->isNull());
}

TEST(BuildEpgList, ChannelIdsCompareUnderCanonicalEquivalenceOnly) {
  const std::string composed = "caf\xc3\xa9";     // é as one code point
  const std::string decomposed = "cafe\xcc\x81";  // e + combining acute
  // Only the two spellings of é are joined. Case still tells channels apart, and the trailing
  // space makes an id that nobody declared, so that programme is dropped.
  auto result = build({{"Composed", {}, composed}, {"Upper", {}, "CAF\xc3\x89"}},
                      {programme(decomposed, "20250101130000 +0000", "joined"),
                       programme("caf\xc3\xa9 ", "20250101130000 +0000", "trailing space"),
                       programme("CAF\xc3\x89", "20250101130000 +0000", "upper")});
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].find("id")->asString(), composed);
  EXPECT_EQ(titles(result[0]), std::vector<std::string>{"joined"});
  // The programme keeps its channel text as written.
  EXPECT_EQ(result[0].find("programmes")->asList()[0].find("channel")->asString(), decomposed);
  EXPECT_EQ(titles(result[1]), std::vector<std::string>{"upper"});
}

TEST(BuildEpgList, NothingKeptGivesAnEmptyList) {
  EXPECT_TRUE(build({}, {}).empty());
  // The only programme stopped a year before the load time, so its declared channel goes with it.
  EXPECT_TRUE(build({{"A", {}, "a"}}, {programme("a", "20240101000000 +0000")}).empty());
}

}  // namespace
}  // namespace quillmoor::guide
