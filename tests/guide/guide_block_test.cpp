#include "guide/records/guide_block.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <utility>

#include "guide/loading/epg_list_builder.h"
#include "guide/queries/guide_queries.h"
#include "guide/records/guide_maps.h"
#include "guide/records/keyed_form.h"
#include "guide_test_kit.h"
#include "platform/foundation/unicode_text.h"
#include "platform/foundation/value_source.h"

namespace quillmoor::guide {
namespace {

using testkit::at;

const char* const kNow = "20250101120000 +0000";

TEST(TextPool, EveryTextReadsBackAsWrittenAcrossChunksAndAdoptions) {
  // The text with a nul inside is given its length, 3 + 1 + 6 = 10, because a plain literal would
  // end at the nul.
  const std::string texts[] = {"",
                               "a",
                               std::string("nul\0inside", 10),
                               std::string(127, 'x'),
                               std::string(128, 'y'),
                               std::string(16384, 'z'),
                               std::string(70000, 'w'),  // longer than a chunk
                               "\xc3\xa9t\xc3\xa9"};
  TextPool first;
  std::vector<PoolText> places;
  for (int round = 0; round < 40; ++round) {  // enough to fill several chunks
    for (const std::string& text : texts) places.push_back(first.add(text));
  }
  TextPool second;
  const PoolText other = second.add("from the second pool");
  // Both pools are trimmed before one adopts the other, so places handed out earlier have to
  // survive both steps.
  second.trim();
  first.trim();
  // adopt returns the number to add to the chunk of each place from the second pool; the offset
  // within the chunk stays as it was. Places from the first pool need no change.
  const uint32_t base = first.adopt(std::move(second));
  for (size_t i = 0; i < places.size(); ++i) {
    // Places were added in rounds of eight texts, so place 10 holds text 10 % 8 = 2, the one with
    // the nul.
    ASSERT_EQ(first.at(places[i]), texts[i % std::size(texts)]) << i;
  }
  EXPECT_EQ(first.at(PoolText{other.chunk + base, other.offset}), "from the second pool");
  // A default place means no text at all, which is not the same as the empty text stored above:
  // that one reads back as "".
  EXPECT_EQ(first.find(PoolText()), std::nullopt);
}

// A pool reserved for the texts it is given holds them in one chunk with no room to spare, and a
// reservation the last chunk has room for adds none.
TEST(TextPool, AReservedPoolHoldsItsTextsWithNoRoomToSpare) {
  const std::string texts[] = {"", "a", std::string(127, 'x'), std::string(70000, 'w')};
  size_t bytes = 0;
  for (const std::string& text : texts) bytes += TextPool::bytesFor(text);
  EXPECT_EQ(bytes, 0 + 1 + 1 + 1 + 1 + 127 + 3 + 70000);
  TextPool pool;
  pool.reserve(bytes);
  pool.reserve(bytes);  // the room is there already
  std::vector<PoolText> places;
  for (const std::string& text : texts) places.push_back(pool.add(text));
  EXPECT_EQ(pool.bytes(), bytes);
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(places[i].chunk, 0u);
    EXPECT_EQ(pool.at(places[i]), texts[i]);
  }
  pool.reserve(0);
  EXPECT_EQ(pool.bytes(), bytes);
  pool.add("more");  // past the reservation: a chunk of its own
  EXPECT_GT(pool.bytes(), bytes);
}

// Writers on several threads at once: each distinct text gets one place, whoever met it first,
// and every place reads back as its text once the pool is taken; the pool then starts again.
TEST(SharedTextPool, EqualTextsShareOnePlaceAcrossWritersAndThreads) {
  std::vector<std::string> texts = {"", std::string("nul\0inside", 10), std::string(128, 'y'),
                                    std::string(70000, 'w')};  // longer than a chunk
  for (int i = 0; i < 3000; ++i) texts.push_back("text " + std::to_string(i));
  SharedTextPool pool;
  constexpr int kThreads = 4;
  std::vector<std::vector<PoolText>> places(kThreads);
  std::vector<size_t> added(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Two writers a thread, one after the other: the second goes on in handed-back room.
        for (int round = 0; round < 2; ++round) {
          SharedTextPool::Writer writer(pool);
          for (size_t i = 0; i < texts.size(); ++i) {
            // Each thread in another order, so that each meets some texts first.
            const std::string& text = texts[(i * (t + 1) * 7919) % texts.size()];
            bool isNew = false;
            places[t].push_back(writer.intern(text, isNew));
            added[t] += isNew;
          }
        }
      });
    }
  }
  size_t addedInAll = 0;
  for (size_t n : added) addedInAll += n;
  EXPECT_EQ(addedInAll, texts.size()) << "a text was written twice, or not at all";
  const TextPool taken = pool.take();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    for (size_t j = 0; j < places[t].size(); ++j) {
      const size_t i = j % texts.size();
      const std::string& text = texts[(i * (t + 1) * 7919) % texts.size()];
      ASSERT_EQ(taken.at(places[t][j]), text) << j;
    }
  }
  // The same text, however many times met, lies in one place.
  std::map<std::string, std::pair<uint32_t, uint32_t>> placeOf;
  for (int t = 0; t < kThreads; ++t) {
    for (const PoolText& place : places[t]) {
      auto [it, first] =
          placeOf.try_emplace(std::string(taken.at(place)), place.chunk, place.offset);
      EXPECT_EQ(it->second, std::make_pair(place.chunk, place.offset)) << it->first.substr(0, 20);
    }
  }
  EXPECT_EQ(placeOf.size(), texts.size());

  SharedTextPool::Writer again(pool);
  bool isNew = false;
  const PoolText place = again.intern("text 1", isNew);
  EXPECT_TRUE(isNew) << "a taken pool still finds its old texts";
  again.handBack();
  EXPECT_EQ(pool.take().at(place), "text 1");
}

// Texts are told apart by their bytes, not by their hash: a table where every text has the same
// hash still finds each, across the table's growth.
TEST(ShortTextIndex, FindsEachTextByItsBytesWhateverTheHashes) {
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back("2025010112" + std::to_string(i) + " +0000");
  texts.push_back("");
  for (const bool colliding : {false, true}) {
    SCOPED_TRACE(colliding ? "one hash for all" : "hashes of the bytes");
    const auto hashOf = [&](std::string_view text) {
      return colliding ? uint64_t{42} : ShortTextIndex::hashOf(text);
    };
    const auto textAt = [&](uint32_t n) { return std::string_view(texts[n]); };
    ShortTextIndex index;
    EXPECT_EQ(index.find("absent", hashOf("absent"), textAt), ShortTextIndex::kAbsent);
    for (uint32_t n = 0; n < texts.size(); ++n) {
      ASSERT_EQ(index.find(texts[n], hashOf(texts[n]), textAt), ShortTextIndex::kAbsent) << n;
      index.add(hashOf(texts[n]), n);
    }
    for (uint32_t n = 0; n < texts.size(); ++n) {
      ASSERT_EQ(index.find(std::string(texts[n]), hashOf(texts[n]), textAt), n) << n;
    }
    EXPECT_EQ(index.find("absent", hashOf("absent"), textAt), ShortTextIndex::kAbsent);
    index.clear();
    EXPECT_EQ(index.find(texts[7], hashOf(texts[7]), textAt), ShortTextIndex::kAbsent);
  }
}

// The records of a guide with every awkward text, and the plain maps made from them one by one.
struct Fixture {
  // The order matters: plainMaps picks channels by index, and other tests pick programmes by
  // index.
  std::vector<Channel> channels = {
      {"Caf\xc3\xa9 \"Noir\"", "c.png", "caf\xc3\xa9"},
      {"B", {}, "b"},
      {"B again\n", "b.png", "b"},  // replaces name and icon, keeps the place
      {"Nothing kept", {}, "none"},
  };
  std::vector<Programme> programmes = {
      // The channel named in its decomposed spelling, which the map keeps as written.
      {"20250101130000 +0000", "t\x01\\", "cafe\xcc\x81", std::string(70000, 'd'),
       "20250101110000 +0000"},
      {"20250101140000 +0000", "", "caf\xc3\xa9", "", "20250101130000 +0000"},
      {"20250101150000 +0100", {}, "caf\xc3\xa9", {}, {}},
      {"20250101133000", "no zone", "b", {}, "20250101123000"},
      {"20250101110000 +0000", "ended", "none", {}, {}},
      {"20250101150000 +0000", "undeclared", "ghost", {}, {}},
      {"20250101160000 +0000", "in b", "b", "\xf0\x9f\x93\xba", "20250101133000"},
  };

  // Each declared channel's kept programmes as plain maps, in store order.
  std::vector<Value> plainMaps() const {
    std::vector<Value> maps;
    // Repeats the builder's selection in the simplest way, so that the expected maps do not depend
    // on the code under test. Programmes keep the order of the fixture.
    auto kept = [&](const std::string& key) {
      std::vector<Value> list;
      for (const Programme& p : programmes) {
        // A missing channel counts as the empty id, and a missing stop drops the programme before
        // it is parsed. A stop that is present has to be a readable time, because the parsed
        // result is used directly; keep to that when adding records.
        if (unicode::canonicalKey(p.channel.value_or("")) == key && p.stop &&
            *GuideTimeParser().parse(*p.stop) > at(kNow)) {
          list.push_back(makeProgrammeMap(p));
        }
      }
      return list;
    };
    maps.push_back(makeChannelMap(channels[0], kept(unicode::canonicalKey("caf\xc3\xa9"))));
    // The map of "b" is made from its second declaration, index 2, in the place of the first.
    // "none" gets no map, as its only programme ended at 11:00.
    maps.push_back(makeChannelMap(channels[2], kept("b")));
    return maps;
  }

  // The builder gets the same time that plainMaps filters by, so both sides drop the same records.
  // It is gone when this returns, and the entries have to stand without it.
  std::vector<GuideEntry> entries() const {
    EpgListBuilder builder(at(kNow));
    for (const Channel& c : channels) builder.addChannel(c);
    for (const Programme& p : programmes) builder.addProgramme(p);
    return builder.finishEntries();
  }
};

TEST(GuideBlock, EntriesWriteAndMakeExactlyThePlainMapsOfTheirRecords) {
  const Fixture fixture;
  const std::vector<GuideEntry> entries = fixture.entries();
  const std::vector<Value> plain = fixture.plainMaps();
  ASSERT_EQ(entries.size(), plain.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const Value& entry = entries[i].channel;
    // Without this check the comparisons below could pass on ordinary maps and prove nothing about
    // the block.
    ASSERT_NE(entry.source(), nullptr);  // over the block, not a map
    EXPECT_EQ(entry.toJson(), plain[i].toJson());
    // toJson writes straight from the entry, while make first builds a map; both ways must give
    // the same text.
    EXPECT_EQ(entry.source()->make().toJson(), plain[i].toJson());
    EXPECT_EQ(entry, plain[i]);
  }
  EXPECT_EQ(entries[0].key, unicode::canonicalKey("caf\xc3\xa9"));
}

TEST(GuideBlock, ProgrammesReadBackAsTheirRecordsAndTheirKeyedForm) {
  const Fixture fixture;
  const std::vector<GuideEntry> entries = fixture.entries();
  std::optional<BlockChannelRef> ref = blockChannelOf(entries[1].channel);
  ASSERT_TRUE(ref);
  std::vector<Programme> read;
  // Entry 1 is "b", whose kept programmes are the fixture's records 3 and 6, in that order.
  for (const ProgrammeRecord& r : ref->block->programmes(ref->channel)) {
    read.push_back(ref->block->programme(r));
  }
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], fixture.programmes[3]);
  EXPECT_EQ(read[1], fixture.programmes[6]);
  EXPECT_EQ(toKeyedForm(read[0]), toKeyedForm(fixture.programmes[3]));
  // A plain map has no block behind it, so the lookup gives nothing.
  EXPECT_FALSE(blockChannelOf(fixture.plainMaps()[0]));
}

Value nextOn(testkit::GuideProbe& probe, const std::string& id) {
  return nextProgramme(probe.module().myDictionary(), id, at(kNow), GuideTimeParser());
}

Value coverageOf(testkit::GuideProbe& probe) {
  const StoreCoverage c = storeCoverage(probe.module().myDictionary(), at(kNow), GuideTimeParser());
  auto time = [](std::optional<Instant> t) {
    return t ? Value::integer(t->time_since_epoch().count()) : Value();
  };
  return Value::map({{"from", time(c.firstStart)},
                     {"to", time(c.lastStop)},
                     {"onAir", Value::integer(static_cast<int64_t>(c.channelsOnAir))}});
}

// Every query answers a store over the block exactly as the same store of plain maps.
TEST(GuideBlock, AnswersFromTheBlockEqualAnswersFromPlainMaps) {
  const Fixture fixture;
  testkit::GuideProbe blockProbe(at(kNow));
  testkit::GuideProbe plainProbe(at(kNow));
  const std::vector<GuideEntry> entries = fixture.entries();
  const std::vector<Value> plain = fixture.plainMaps();
  blockProbe.module().changeMyDictionary([&](GuideTable& t) {
    for (const GuideEntry& e : entries) t.putCanonical(e.key, e.channel);
  });
  plainProbe.module().changeMyDictionary([&](GuideTable& t) {
    for (const Value& map : plain) t.put(map.find("id")->asString(), map);
  });
  using Ask = std::function<Value(testkit::GuideProbe&)>;
  const std::pair<const char*, Ask> questions[] = {
      {"channel", [](auto& p) { return p.channel("cafe\xcc\x81"); }},
      {"channel b", [](auto& p) { return p.channel("b"); }},
      {"current", [](auto& p) { return p.current("caf\xc3\xa9"); }},
      {"current none", [](auto& p) { return p.current("b"); }},
      {"page", [](auto& p) { return p.page(0); }},
      {"search", [](auto& p) { return p.search("CAF"); }},
      {"search all", [](auto& p) { return p.search(" "); }},
      {"next", [](auto& p) { return nextOn(p, "caf\xc3\xa9"); }},
      {"next b", [](auto& p) { return nextOn(p, "b"); }},
      {"coverage", [](auto& p) { return coverageOf(p); }},
  };
  for (const auto& [name, ask] : questions) {
    SCOPED_TRACE(name);
    const Value fromBlock = ask(blockProbe);
    const Value fromMaps = ask(plainProbe);
    EXPECT_EQ(fromBlock.toJson(), fromMaps.toJson());
    EXPECT_EQ(fromBlock, fromMaps);  // read as Values too
  }
  EXPECT_EQ(blockProbe.page(0).asList().size(), 2u);  // both channels have two programmes left
  EXPECT_TRUE(nextOn(blockProbe, "caf\xc3\xa9").isMap());
  EXPECT_EQ(coverageOf(blockProbe).find("onAir")->asInteger(), 1);
}

// A put map of the channel map's shape is held as a block and reads back exactly as it was put;
// a map of any other shape is held as it is, and the queries answer it by the same rules.
TEST(GuideBlock, PutMapsOfTheChannelShapeAreHeldAsBlocksAndOthersAsTheyAre) {
  using Entries = std::vector<std::pair<std::string, Value>>;
  const Value text = Value::string("20250101130000 +0000");
  auto programme = [&](Value stop, Entries extra = {}) {
    Entries e = {{"stop", stop},
                 {"title", Value::string("t \x01")},
                 {"channel", Value::string("x")},
                 {"desc", Value()},
                 {"start", Value::string("20250101110000 +0000")}};
    e.insert(e.end(), extra.begin(), extra.end());
    return Value::map(e);
  };
  const Value on = programme(text);
  const Value later = makeProgrammeMap(
      {"20250101150000 +0000", {}, "x", std::string(70000, 'd'), "20250101130000 +0000"});
  auto channel = [&](Value icon, Value programmes, Entries extra = {}) {
    Entries e = {{"id", Value::string("x")},
                 {"display_name", Value::string("X")},
                 {"icon", icon},
                 {"programmes", programmes}};
    e.insert(e.end(), extra.begin(), extra.end());
    return Value::map(e);
  };
  const Value onExtra = programme(text, {{"rating", Value::integer(3)}});
  struct Case {
    const char* name;
    Value map;
    bool heldAsBlock;
    Value current;
    size_t shown;  // summaries on page 0
  };
  const Case cases[] = {
      {"shape", channel(Value(), Value::list({on, later})), true, on, 1},
      {"icon", channel(Value::string("i.png"), Value::list({on, later})), true, on, 1},
      {"no programmes", channel(Value(), Value::list({})), true, Value(), 0},
      {"extra channel key",
       channel(Value(), Value::list({on, later}), {{"extra", Value::boolean(true)}}), false, on, 1},
      {"keys in another order",
       Value::map({{"display_name", Value::string("X")},
                   {"id", Value::string("x")},
                   {"icon", Value()},
                   {"programmes", Value::list({on, later})}}),
       false, on, 1},
      {"icon not a text", channel(Value::integer(1), Value::list({on, later})), false, on, 1},
      {"programme with an extra key", channel(Value(), Value::list({onExtra, later})), false,
       onExtra, 1},
      {"stop not a text", channel(Value(), Value::list({programme(Value::integer(1)), later})),
       false, Value(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::GuideProbe probe(at(kNow));
    probe.module().changeMyDictionary([&](GuideTable& t) { t.put("x", c.map); });
    const GuideSnapshot snapshot = probe.module().myDictionary();
    EXPECT_EQ(blockChannelOf(snapshot->find("x")->channel).has_value(), c.heldAsBlock);
    const Value found = probe.channel("x");
    EXPECT_EQ(found.toJson(), c.map.toJson());
    EXPECT_EQ(found, c.map);
    EXPECT_EQ(probe.current("x"), c.current);
    EXPECT_EQ(probe.current("x").toJson(), c.current.toJson());
    EXPECT_EQ(probe.page(0).asList().size(), c.shown);
    EXPECT_EQ(programmeCount(snapshot, "x"), c.map.find("programmes")->asList().size());
  }
  testkit::GuideProbe empty(at(kNow));
  EXPECT_EQ(programmeCount(empty.module().myDictionary(), "x"), std::nullopt);
}

// Maps put into the store together are made into one block, before its lock, for those of the
// channel map's shape; the store then answers exactly as with the same maps put one by one: a map
// of another shape among them is held as it is, and a later map under an equal key replaces the
// earlier one in its place.
TEST(GuideBlock, MapsPutTogetherShareOneBlockAndAnswerAsMapsPutOneByOne) {
  const Fixture fixture;
  std::vector<Value> maps = fixture.plainMaps();
  maps.push_back(Value::map({{"id", Value::string("odd")},
                             {"display_name", Value::string("Odd")},
                             {"programmes", Value::list({})}}));
  maps.push_back(
      makeChannelMap({"B replaced", "r.png", "b"}, {makeProgrammeMap(fixture.programmes[6])}));
  std::vector<GuideEntry> entries;
  for (const Value& map : maps) {
    entries.push_back({unicode::canonicalKey(map.find("id")->asString()), map, std::nullopt});
  }
  GuideStore together;
  together.put(std::move(entries));
  testkit::GuideProbe togetherProbe(at(kNow));
  togetherProbe.module().setMyDictionary(together.snapshot());
  testkit::GuideProbe oneByOneProbe(at(kNow));
  oneByOneProbe.module().changeMyDictionary([&](GuideTable& t) {
    for (const Value& map : maps) t.put(map.find("id")->asString(), map);
  });

  const GuideSnapshot snapshot = togetherProbe.module().myDictionary();
  ASSERT_EQ(snapshot->size(), 3u);
  const std::optional<BlockChannelRef> cafe = blockChannelOf(snapshot->at(0).channel);
  const std::optional<BlockChannelRef> b = blockChannelOf(snapshot->at(1).channel);
  ASSERT_TRUE(cafe && b);
  EXPECT_EQ(cafe->block, b->block);
  EXPECT_EQ(snapshot->at(2).channel, maps[2]);
  EXPECT_FALSE(blockChannelOf(snapshot->at(2).channel));

  using Ask = std::function<Value(testkit::GuideProbe&)>;
  const std::pair<const char*, Ask> questions[] = {
      {"channel", [](auto& p) { return p.channel("cafe\xcc\x81"); }},
      {"channel b", [](auto& p) { return p.channel("b"); }},
      {"channel odd", [](auto& p) { return p.channel("odd"); }},
      {"current", [](auto& p) { return p.current("caf\xc3\xa9"); }},
      {"current b", [](auto& p) { return p.current("b"); }},
      {"page", [](auto& p) { return p.page(0); }},
      {"search all", [](auto& p) { return p.search(" "); }},
      {"next b", [](auto& p) { return nextOn(p, "b"); }},
      {"coverage", [](auto& p) { return coverageOf(p); }},
  };
  for (const auto& [name, ask] : questions) {
    SCOPED_TRACE(name);
    const Value fromTogether = ask(togetherProbe);
    EXPECT_EQ(fromTogether.toJson(), ask(oneByOneProbe).toJson());
    EXPECT_EQ(fromTogether, ask(oneByOneProbe));
  }
  EXPECT_EQ(togetherProbe.channel("b"), maps[3]);
  EXPECT_FALSE(togetherProbe.page(0).asList().empty());
}

// A page or a search is one list over the store's blocks and maps: written, it says what its maps
// say when made, in store order, whichever kind of entry each summary came from.
TEST(GuideBlock, AListOfSummariesWritesWhatItMakesInStoreOrder) {
  const Fixture fixture;
  std::vector<Value> maps = fixture.plainMaps();
  // Of another shape (an extra key), so held as a map, between the two held as blocks.
  Value odd = Value::map({{"id", Value::string("odd")},
                          {"display_name", Value::string("Odd B")},
                          {"icon", Value()},
                          {"programmes", *maps[0].find("programmes")},
                          {"extra", Value::boolean(true)}});
  testkit::GuideProbe probe(at(kNow));
  probe.module().changeMyDictionary([&](GuideTable& t) {
    t.put("caf\xc3\xa9", maps[0]);
    t.put("odd", odd);
    t.put("b", maps[1]);
  });
  const GuideSnapshot snapshot = probe.module().myDictionary();
  ASSERT_FALSE(blockChannelOf(snapshot->at(1).channel));
  const std::pair<Value, std::vector<std::string>> answers[] = {
      {probe.page(0), {"caf\xc3\xa9", "odd", "b"}},
      {probe.search("b"), {"odd", "b"}},
  };
  for (const auto& [answer, expectedIds] : answers) {
    const std::string written = answer.toJson();
    const std::span<const Value> made = answer.asList();
    std::vector<std::string> ids;
    std::string expected = "[";
    for (size_t i = 0; i < made.size(); ++i) {
      ids.push_back(std::string(made[i].find("id")->asString()));
      expected += (i ? "," : "") +
                  summariseChannel(snapshot->find(ids.back())->channel, at(kNow), GuideTimeParser())
                      ->toJson();
    }
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(written, expected + "]");
    EXPECT_EQ(written, Value::list(made).toJson());
  }
  EXPECT_EQ(probe.search("nothing like it").toJson(), "[]");
}

// The maps a change puts are held as they came while it runs and become blocks once it is over,
// where they still lie: a map the change replaced, or a table it emptied, is left alone.
TEST(GuideBlock, MapsAChangePutsBecomeBlocksOnceItIsOverWhereTheyStillLie) {
  const Fixture fixture;
  const std::vector<Value> maps = fixture.plainMaps();
  const Value other = Value::map({{"id", Value::string("b")}, {"programmes", Value::list({})}});
  struct Case {
    const char* name;
    std::function<void(GuideTable&)> change;
    std::vector<std::pair<std::string, Value>> after;  // id and the value it reads as
    size_t blocks;
  };
  const Case cases[] = {
      {"two maps",
       [&](GuideTable& t) {
         t.put("caf\xc3\xa9", maps[0]);
         t.put("b", maps[1]);
       },
       {{"caf\xc3\xa9", maps[0]}, {"b", maps[1]}},
       2},
      {"one map under two ids",
       [&](GuideTable& t) {
         t.put("b", maps[1]);
         t.put("again", maps[1]);
       },
       {{"b", maps[1]}, {"again", maps[1]}},
       2},
      {"replaced by another value",
       [&](GuideTable& t) {
         t.put("b", maps[1]);
         t.put("b", other);
       },
       {{"b", other}},
       0},
      {"table emptied",
       [&](GuideTable& t) {
         t.put("b", maps[1]);
         t = GuideTable();
         t.put("caf\xc3\xa9", maps[0]);
       },
       {{"caf\xc3\xa9", maps[0]}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuideStore store;
    const GuideSnapshot before = store.snapshot();
    store.change([&](GuideTable& t) {
      c.change(t);
      for (const StoreEntry& entry : t.entries()) EXPECT_FALSE(blockChannelOf(entry.channel));
    });
    const GuideSnapshot after = store.snapshot();
    ASSERT_EQ(after->size(), c.after.size());
    size_t blocks = 0;
    for (size_t i = 0; i < c.after.size(); ++i) {
      const StoreEntry* entry = after->find(c.after[i].first);
      ASSERT_EQ(entry, &after->at(i));
      blocks += blockChannelOf(entry->channel).has_value();
      EXPECT_EQ(entry->readChannel().toJson(), c.after[i].second.toJson());
      EXPECT_EQ(entry->readChannel(), c.after[i].second);
    }
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_TRUE(before->empty());
  }
}

// What a reader makes of an answer is its own: the channel handed out is a Value of its own over
// the block, never the one the snapshot holds, so reading it leaves the snapshot as it was.
TEST(GuideBlock, ReadingAChannelLeavesTheSnapshotAsItWas) {
  const Fixture fixture;
  GuideStore store;
  for (const GuideEntry& e : fixture.entries())
    store.put(e.channel.find("id")->asString(), e.channel);
  const GuideSnapshot snapshot = store.snapshot();
  const Value& stored = snapshot->find("b")->channel;
  const Value answer = findChannel(snapshot, "b");
  ASSERT_NE(answer.source(), nullptr);  // still over the block
  EXPECT_NE(answer.source(), stored.source());
  EXPECT_EQ(answer.find("programmes")->asList().size(), 2u);
  EXPECT_EQ(answer, findChannel(snapshot, "b"));
  EXPECT_EQ(snapshot->find("b")->readChannel(), answer);
}

TEST(GuideBlock, AnAnswerKeepsItsBlockAfterTheStoreAndTheBuilderAreGone) {
  Value answer;
  std::string expected;
  {
    const Fixture fixture;
    testkit::GuideProbe probe(at(kNow));
    // The entries are moved into the store and the vector is cleared, so that no spare copy here
    // keeps the block alive.
    std::vector<GuideEntry> entries = fixture.entries();
    probe.module().changeMyDictionary([&](GuideTable& t) {
      for (GuideEntry& e : entries) t.putCanonical(e.key, std::move(e.channel));
    });
    entries.clear();
    answer = probe.page(0);
    // The expected text is taken while everything still exists; the same answer is written again
    // after the store, the probe and the fixture are gone.
    expected = answer.toJson();
    probe.module().changeMyDictionary([](GuideTable& t) { t = GuideTable(); });
  }
  EXPECT_EQ(answer.toJson(), expected);
  EXPECT_EQ(answer.asList().size(), 2u);
  EXPECT_EQ(answer.asList()[0].find("display_name")->asString(), "Caf\xc3\xa9 \"Noir\"");
}

}  // namespace
}  // namespace quillmoor::guide
