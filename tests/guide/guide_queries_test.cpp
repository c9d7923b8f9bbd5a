/*
 * Exercises the channel guide's read side against small hand-built stores with the clock fixed at
 * noon UTC on 1 January 2025. Channels are built as maps, written into the module's table through
 * its change callback, then read back by lookup, current programme, page, search and count. The
 * next programme is asked of the query function directly, with the instant passed in. Tests share
 * no store: each builds its own probe, and the table-driven time tests build one per case.
 * Expected lists are compared in order, so they also pin the store's insertion order.
 */
#include <gtest/gtest.h>
#include <set>

#include "guide/queries/guide_queries.h"
#include "guide/records/guide_maps.h"
#include "guide_test_kit.h"

namespace quillmoor::guide {
namespace {

using testkit::at;
using testkit::GuideProbe;

// Noon UTC is the instant the programme times are chosen around: 11:00 to 13:00 is on air, 13:00
// to 14:00 is still to come, and a stop of exactly 12:00 tests the boundary.
const char* const kNow = "20250101120000 +0000";

// Times stay as raw guide text so that a case can hold an unreadable one such as "soon". A null
// start or stop stands for an absent attribute; the title is passed on without a null check, so it
// must be set.
struct P {
  const char* start;
  const char* stop;
  const char* title;
};

// Builds the map through the same makeProgrammeMap and makeChannelMap the tests include from the
// guide's own code, so its shape follows theirs. Null times become empty optionals, since building
// a std::string from a null pointer is undefined. The channel id is copied into each programme
// too.
Value channelWith(const std::string& id, const std::string& name, std::vector<P> programmes,
                  std::optional<std::string> icon = {}) {
  std::vector<Value> maps;
  for (const P& p : programmes) {
    maps.push_back(
        makeProgrammeMap(Programme{p.stop ? std::optional<std::string>(p.stop) : std::nullopt,
                                   p.title,
                                   id,
                                   {},
                                   p.start ? std::optional<std::string>(p.start) : std::nullopt}));
  }
  return makeChannelMap(Channel{name, icon, id}, std::move(maps));
}

// The key is taken from the map's own id, so key and content cannot disagree. The map must
// therefore hold an "id" string: the result of find is dereferenced unchecked. Putting an id again
// replaces the entry in its old position.
void put(GuideProbe& probe, const Value& channel) {
  probe.module().changeMyDictionary(
      [&](GuideTable& t) { t.put(channel.find("id")->asString(), channel); });
}

// Keeps the list's order, which lets callers assert order as well as membership. Each element must
// be a map with an "id".
std::vector<std::string> ids(const Value& list) {
  std::vector<std::string> out;
  for (const Value& s : list.asList()) out.emplace_back(s.find("id")->asString());
  return out;
}

// Two programmes that have not ended, for channels that must qualify.
const std::vector<P> kTwoLeft = {{"20250101110000 +0000", "20250101130000 +0000", "on air"},
                                 {"20250101130000 +0000", "20250101140000 +0000", "next"}};

// Single-value queries answer null for an unknown channel, while list queries answer an empty
// list, never null. The count is asked both ways, through the probe and through the promise
// method.
TEST(GuideQueries, AnEmptyStoreAnswersNothingEverywhere) {
  GuideProbe probe(at(kNow));
  EXPECT_EQ(probe.count(), 0);
  EXPECT_EQ(probe.ask([](auto& m, auto res, auto rej) { m.getCountPromise(res, rej); }),
            Value::integer(0));
  EXPECT_TRUE(probe.channel("a").isNull());
  EXPECT_TRUE(probe.current("a").isNull());
  EXPECT_EQ(probe.page(0), Value::list({}));
  EXPECT_EQ(probe.search("a"), Value::list({}));
}

// The two spellings are é as one code point (U+00E9) and as e followed by a combining acute
// (U+0301); both must reach the one entry. Nothing else is forgiven: case, surrounding spaces and
// prefixes all miss.
TEST(GuideQueries, ChannelLookupIsExactUpToCanonicalEquivalence) {
  GuideProbe probe(at(kNow));
  Value stored = channelWith("caf\xc3\xa9", "Caf\xc3\xa9", kTwoLeft);
  put(probe, stored);
  put(probe, channelWith("", "Empty id", kTwoLeft));
  for (const char* spelling : {"caf\xc3\xa9", "cafe\xcc\x81"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(probe.channel(spelling), stored);  // the stored map, as it was put
    EXPECT_EQ(probe.channel(spelling).toJson(), stored.toJson());
  }
  for (const char* miss : {"Caf\xc3\xa9", " caf\xc3\xa9", "caf\xc3\xa9 ", "caf", "x"}) {
    SCOPED_TRACE(miss);
    EXPECT_TRUE(probe.channel(miss).isNull());
  }
  // An empty id is a key like any other, not a request for nothing.
  EXPECT_EQ(probe.channel("").find("display_name")->asString(), "Empty id");
  EXPECT_EQ(probe.count(), 2);
}

// Both bounds are strict: a programme starting or stopping exactly at noon is not on air. Among
// overlapping ones the first stored wins. In the offset case 12:59:59 +0100 is 11:59:59 UTC and
// 13:00:01 +0100 is 12:00:01 UTC, so noon falls between them, though comparing the digits alone
// would say otherwise.
TEST(GuideQueries, CurrentProgrammeHasStartBeforeAndStopAfterNow) {
  struct Case {
    const char* name;
    std::vector<P> programmes;
    const char* expected;  // title, or nullptr for no value
  };
  const Case cases[] = {
      {"on air", {{"20250101110000 +0000", "20250101130000 +0000", "x"}}, "x"},
      {"starts now", {{"20250101120000 +0000", "20250101130000 +0000", "x"}}, nullptr},
      {"ends now", {{"20250101110000 +0000", "20250101120000 +0000", "x"}}, nullptr},
      {"stop before start", {{"20250101130000 +0000", "20250101110000 +0000", "x"}}, nullptr},
      {"first of two that overlap",
       {{"20250101100000 +0000", "20250101130000 +0000", "first"},
        {"20250101110000 +0000", "20250101123000 +0000", "second"}},
       "first"},
      {"unreadable start passed over though stop would do",
       {{"soon", "20250101130000 +0000", "bad"},
        {"20250101115959 +0000", "20250101120001 +0000", "good"}},
       "good"},
      {"missing start passed over", {{nullptr, "20250101130000 +0000", "none"}}, nullptr},
      {"offsets compare as instants", {{"20250101125959 +0100", "20250101130001 +0100", "x"}}, "x"},
      {"all ended", {{"20250101100000 +0000", "20250101110000 +0000", "x"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuideProbe probe(at(kNow));
    put(probe, channelWith("a", "A", c.programmes));
    Value current = probe.current("a");
    if (c.expected) {
      ASSERT_TRUE(current.isMap());
      EXPECT_EQ(current.find("title")->asString(), c.expected);
    } else {
      EXPECT_TRUE(current.isNull());
    }
    // Judging programmes must not prune them: the full lookup still returns the ended and
    // unreadable ones.
    EXPECT_EQ(probe.channel("a").find("programmes")->asList().size(), c.programmes.size());
  }
}

// What comes next takes over where currentProgramme leaves off: a programme starting at now is
// next, not on air.
TEST(GuideQueries, NextProgrammeIsTheEarliestNotYetStarted) {
  struct Case {
    const char* name;
    std::vector<P> programmes;
    const char* expected;  // title, or nullptr for no value
  };
  // The start bound is inclusive here, the complement of the strict one for the current programme.
  // The smallest start wins, and a tie goes to the first stored. With offsets, 12:59:59 +0100 is
  // 11:59:59 UTC, one second before now, so that programme has already started.
  const Case cases[] = {
      {"starts now", {{"20250101120000 +0000", "20250101130000 +0000", "x"}}, "x"},
      {"on air is not next", {{"20250101110000 +0000", "20250101130000 +0000", "x"}}, nullptr},
      {"earliest start, not first stored",
       {{"20250101140000 +0000", "20250101150000 +0000", "later"},
        {"20250101130000 +0000", "20250101140000 +0000", "sooner"}},
       "sooner"},
      {"first stored among equal starts",
       {{"20250101130000 +0000", "20250101140000 +0000", "first"},
        {"20250101130000 +0000", "20250101133000 +0000", "second"}},
       "first"},
      {"unreadable stop passed over",
       {{"20250101130000 +0000", "later", "bad"},
        {"20250101140000 +0000", "20250101150000 +0000", "good"}},
       "good"},
      {"offsets compare as instants",
       {{"20250101125959 +0100", "20250101140000 +0100", "x"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuideProbe probe(at(kNow));
    put(probe, channelWith("a", "A", c.programmes));
    Value next = nextProgramme(probe.module().myDictionary(), "a", *GuideTimeParser().parse(kNow),
                               GuideTimeParser());
    if (c.expected) {
      ASSERT_TRUE(next.isMap());
      EXPECT_EQ(next.find("title")->asString(), c.expected);
    } else {
      EXPECT_TRUE(next.isNull());
    }
  }
  // An id the table does not hold gives null, just as a channel with nothing left to come does.
  GuideProbe empty(at(kNow));
  EXPECT_TRUE(nextProgramme(empty.module().myDictionary(), "a", *GuideTimeParser().parse(kNow),
                            GuideTimeParser())
                  .isNull());
}

// Entries written through the change callback need not have the shape makeChannelMap gives.
// Queries must pass over a value that is no map, a missing or empty programme list, and list
// elements that are not maps, rather than fail.
TEST(GuideQueries, CurrentProgrammeSurvivesChannelMapsThatBreakTheirShape) {
  GuideProbe probe(at(kNow));
  probe.module().changeMyDictionary([](GuideTable& t) {
    t.put("text", Value::string("not a map"));
    t.put("nolist", Value::map({{"id", Value::string("nolist")}}));
    t.put("empty", Value::map({{"programmes", Value::list({})}}));
    t.put("mixed", Value::map({{"programmes", Value::list({Value::integer(1)})}}));
    // A name that matches a search, over a list that is not all maps.
    t.put("named", Value::map({{"id", Value::string("named")},
                               {"display_name", Value::string("Mixed")},
                               {"programmes", Value::list({Value::integer(1)})}}));
  });
  for (const char* id : {"text", "nolist", "empty", "mixed"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(probe.current(id).isNull());
  }
  EXPECT_EQ(probe.page(0), Value::list({}));
  EXPECT_EQ(probe.search("o"), Value::list({}));
  EXPECT_EQ(probe.search("mixed"), Value::list({}));
}

// Only the stop time decides here, so the starts are left null. At noon the 11:00 and 12:00 stops
// count as ended and "bad" is skipped, leaving 15:00, 13:00 and 16:00; the first two stored are
// kept. Channel "one" has a single programme left and is dropped from the page altogether.
TEST(GuideQueries, SummariesCarryTheFirstTwoProgrammesThatHaveNotEnded) {
  GuideProbe probe(at(kNow));
  put(probe, channelWith("three", "Three",
                         {{nullptr, "20250101110000 +0000", "ended"},
                          {nullptr, "20250101120000 +0000", "ends now"},
                          {nullptr, "bad", "unreadable"},
                          {nullptr, "20250101150000 +0000", "later"},
                          {nullptr, "20250101130000 +0000", "sooner"},
                          {nullptr, "20250101160000 +0000", "third"}},
                         "i.png"));
  put(probe, channelWith("one", "One",
                         {{nullptr, "20250101130000 +0000", "last"},
                          {nullptr, "20250101110000 +0000", "ended"}}));
  put(probe, channelWith("noicon", "No icon", kTwoLeft));
  Value page = probe.page(0);
  ASSERT_EQ(ids(page), (std::vector<std::string>{"three", "noicon"}));
  const Value& three = page.asList()[0];
  EXPECT_EQ(three.find("icon")->asString(), "i.png");
  auto programmes = three.find("programmes")->asList();
  ASSERT_EQ(programmes.size(), 2u);
  EXPECT_EQ(programmes[0].find("title")->asString(), "later");  // stored order, not time order
  EXPECT_EQ(programmes[1].find("title")->asString(), "sooner");
  // A channel stored without an icon still gets the key in its summary, as an empty string rather
  // than null.
  EXPECT_EQ(page.asList()[1].find("icon")->kind(), Value::Kind::kString);
  EXPECT_EQ(page.asList()[1].find("icon")->asString(), "");
}

TEST(GuideQueries, PagesCutTwentyStoreEntriesBeforeJudgingThem) {
  GuideProbe probe(at(kNow));
  // 45 channels; 20..39 have only one programme left, so page 1 is empty.
  for (int i = 0; i < 45; ++i) {
    bool short_ = i >= 20 && i < 40;
    put(probe,
        channelWith("c" + std::to_string(i), "C", short_ ? std::vector<P>{kTwoLeft[0]} : kTwoLeft));
  }
  // Page 2 starts at entry 40 and holds the last five. The large numbers probe the arithmetic:
  // INT64_MAX / 20 times 20 still fits, seven below the limit, but adding another 20 would
  // overflow, and one page further the product itself would.
  const std::pair<int64_t, size_t> pages[] = {{0, 20},
                                              {1, 0},
                                              {2, 5},
                                              {3, 0},
                                              {-1, 0},
                                              {INT64_MIN, 0},
                                              {INT64_MAX, 0},
                                              {INT64_MAX / 20, 0},
                                              {INT64_MAX / 20 + 1, 0}};
  for (const auto& [page, size] : pages) {
    SCOPED_TRACE(page);
    EXPECT_EQ(probe.page(page).asList().size(), size);
  }
  // Page 1's unqualified channels are not made up for from page 2, which still begins at entry 40.
  EXPECT_EQ(ids(probe.page(2)).front(), "c40");
  EXPECT_EQ(probe.count(), 45);
}

// 7919 and 1000 share no factor, so the 57 ids are distinct yet out of numeric order: id0, id919,
// id838 and so on. A failed insert means two pages returned the same channel; the final size, 20 +
// 20 + 17, shows none was lost.
TEST(GuideQueries, ConsecutivePagesAreDisjointAndCoverTheStore) {
  GuideProbe probe(at(kNow));
  for (int i = 0; i < 57; ++i)
    put(probe, channelWith("id" + std::to_string(i * 7919 % 1000), "N", kTwoLeft));
  std::set<std::string> seen;
  for (int64_t page = 0; page < 3; ++page) {
    for (const std::string& id : ids(probe.page(page))) EXPECT_TRUE(seen.insert(id).second) << id;
  }
  EXPECT_EQ(seen.size(), 57u);
}

TEST(GuideQueries, SearchMatchesDisplayNamesOnly) {
  GuideProbe probe(at(kNow));
  put(probe, channelWith("bbc1", "BBC One", kTwoLeft));
  put(probe, channelWith("cafe", "Caf\xc3\xa9 Noir", kTwoLeft));    // composed é
  put(probe, channelWith("cafe2", "CAFE\xcc\x81 Bleu", kTwoLeft));  // E + combining acute
  put(probe, channelWith("ist", "\xc4\xb0stanbul", kTwoLeft));      // İ
  put(probe, channelWith("solo", "Solo", {kTwoLeft[0]}));           // one programme left
  put(probe, channelWith("plain", "Cafe", kTwoLeft));
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> expected;
  };
  // Matching is by substring, ignoring case, and the text is not trimmed: a lone space finds the
  // names containing one, while " bbc" finds nothing. Plain "cafe" must not match the decomposed
  // "CAFE" plus accent, although its letters are a prefix of those bytes once lowercased. Empty
  // and absent text match nothing rather than everything.
  const Case cases[] = {
      {"bbc", {"bbc1"}},
      {"ONE", {"bbc1"}},
      {"caf\xc3\xa9", {"cafe", "cafe2"}},  // canonical equivalence, both ways
      {"cafe\xcc\x81", {"cafe", "cafe2"}},
      {"CAF\xc3\x89", {"cafe", "cafe2"}},
      {"cafe", {"plain"}},            // no accent folding
      {"i\xcc\x87stanbul", {"ist"}},  // full lowercase mapping of İ
      {" ", {"bbc1", "cafe", "cafe2"}},
      {"bbc1", {}},    // ids are not searched
      {"on air", {}},  // titles are not searched
      {"solo", {}},
      {"", {}},
      {std::nullopt, {}},
      {" bbc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    EXPECT_EQ(ids(probe.search(c.text)), c.expected);
  }
  // The answer carries the name as stored, not the folded form used for matching.
  EXPECT_EQ(probe.search("bbc").asList()[0].find("display_name")->asString(), "BBC One");
}

// A search reads the store as it is now: names put, replaced and emptied since the last search
// count, in store order.
TEST(GuideQueries, SearchFollowsTheStoreAsItChanges) {
  GuideProbe probe(at(kNow));
  put(probe, channelWith("a", "Morning News", kTwoLeft));
  put(probe, channelWith("b", "Sport", kTwoLeft));
  EXPECT_EQ(ids(probe.search("news")), std::vector<std::string>{"a"});
  put(probe, channelWith("c", "Evening News", kTwoLeft));
  put(probe, channelWith("a", "Morning Show", kTwoLeft));  // keeps its place, loses the match
  put(probe, channelWith("b", "Sport News", kTwoLeft));
  // After the three puts the store reads a "Morning Show", b "Sport News", c "Evening News".
  // Channel b comes before c because replacing its map kept its earlier place.
  EXPECT_EQ(ids(probe.search("news")), (std::vector<std::string>{"b", "c"}));
  probe.module().changeMyDictionary([](GuideTable& t) { t = GuideTable(); });
  EXPECT_EQ(ids(probe.search("news")), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmoor::guide
