/*
 * Checks the foundation types: Value with its maps, packed texts and sharing between threads, then
 * Unicode folding and search, then date text and the pinned clock. Many Value tests follow one
 * pattern: build a value, copy it or take a part out, drop the original, and read what is left, so
 * that a mistake in ownership shows up as a wrong text or a crash. identity() tells a shared node
 * from an equal copy. The threaded tests repeat this while several threads hold the same nodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/foundation/clock.h"
#include "platform/foundation/unicode_text.h"
#include "platform/foundation/value.h"
#include "platform/foundation/value_source.h"

namespace quillmoor {
namespace {

TEST(Value, CopiesShareNodesAndMapsKeepTheirKeyOrder) {
  // The keys are deliberately unsorted, so JSON in the order z, a, m shows that a map keeps the
  // order of its key list.
  MapKeys keys{"z", "a", "m"};
  Value map = Value::map(keys, {Value::string("last"), Value(), Value::integer(-3)});
  Value copy = map;
  EXPECT_EQ(copy.identity(), map.identity());
  EXPECT_EQ(map.toJson(), R"({"z":"last","a":null,"m":-3})");
  // find returns a pointer: a key that holds null gives a pointer to a null Value, an absent key
  // gives nullptr. When a key is given twice, as k is below, the later value wins.
  EXPECT_EQ(map.find("a")->kind(), Value::Kind::kNull);  // present, holding no value
  EXPECT_EQ(map.find("missing"), nullptr);
  EXPECT_EQ(Value::map({{"k", Value::integer(1)}, {"k", Value::integer(2)}}).toJson(),
            R"({"k":2})");
}

// A map's values in its order, and whether it was made over a given key list itself; neither
// for a deferred map, which reads as a map all the same.
TEST(Value, MapValuesAndTheKeyListAMapWasMadeOver) {
  // Wraps a finished map so that it can be offered as a deferred one. It reports kMap without
  // making the value, and both make and write hand out the same wrapped map.
  class Source final : public ValueSource {
   public:
    explicit Source(Value made) : made_(std::move(made)) {}
    Value::Kind kind() const override { return Value::Kind::kMap; }
    Value make() const override { return made_; }
    void write(ValueSink& sink) const override { sink.value(made_); }

   private:
    Value made_;
  };
  // The second list names keys whose texts are shared between maps; here it must not affect
  // whether a map counts as made over these keys.
  const MapKeys keys({"a", "b"}, {"b"});
  const Value::MapEntry packing[] = {{"one", Value()}, {"two", Value()}};
  const struct {
    const char* name;
    Value map;
    bool overKeys;
    // Zero stands for a value with no direct span of map values. That includes the deferred map,
    // even though the map inside it has two values and was made over these keys.
    size_t values;
  } cases[] = {
      {"over the keys", Value::map(keys, {Value::string("one"), Value::string("two")}), true, 2},
      {"packing texts", Value::mapPackingTexts(keys, packing), true, 2},
      {"equal keys of its own",
       Value::map({{"a", Value::string("one")}, {"b", Value::string("two")}}), false, 2},
      {"over other equal keys",
       Value::map(MapKeys{"a", "b"}, {Value::string("one"), Value::string("two")}), false, 2},
      {"deferred", Value::deferred(std::make_unique<Source>(Value::map(keys, {Value(), Value()}))),
       false, 0},
      {"empty map", Value::map({}), false, 0},
      {"list", Value::list({Value::string("one")}), false, 0},
      {"text", Value::string("one"), false, 0},
      {"null", Value(), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The question is whether the map was made over this very key list, so maps with equal keys
    // from elsewhere answer false.
    EXPECT_EQ(c.map.hasMapKeys(keys), c.overKeys);
    const std::span<const Value> values = c.map.mapValues();
    // This has to stop the test on a mismatch, because the elements are indexed below.
    ASSERT_EQ(values.size(), c.values);
    if (c.values == 2) {
      EXPECT_EQ(values[0].asString(), "one");
      // Comparing addresses shows that the span views the map's own values and not copies of them.
      EXPECT_EQ(&values[1], &c.map.mapValueAt(1));
    }
  }
}

TEST(Value, EqualityAndJsonCoverEveryKind) {
  Value v =
      Value::list({Value(), Value::boolean(true), Value::integer(INT64_MIN), Value::number(2.5),
                   Value::string("q\"\\\n\x01\xc3\xa9"), Value::list({}), Value::map({})});
  EXPECT_EQ(v.toJson(),
            "[null,true,-9223372036854775808,2.5,\"q\\\"\\\\\\n\\u0001\xc3\xa9\",[],{}]");
  // Integers and numbers compare by value across the two kinds; no other pair of kinds tried here
  // is equal. JSON has no NaN, so it is written as null.
  EXPECT_EQ(Value::integer(2), Value::number(2.0));
  EXPECT_FALSE(Value::string("2") == Value::integer(2));
  EXPECT_FALSE(Value() == Value::boolean(false));
  EXPECT_EQ(Value::number(std::nan("")).toJson(), "null");
}

TEST(Value, EveryKindKeepsItsValueAtTheEdgesOfItsEncoding) {
  constexpr int64_t kEdge = int64_t{1} << 61;  // integers from here on live outside the Value
  // Values on both sides of 2^61 and of -2^61 are tried, so each encoding is used right up to its
  // limit.
  for (int64_t i :
       {int64_t{0}, int64_t{-1}, kEdge - 1, kEdge, -kEdge, -kEdge - 1, INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(i);
    Value v = Value::integer(i);
    Value copy = v;
    // The original is overwritten before the copy is read, so the copy must keep an outside value
    // alive by itself.
    v = Value();
    EXPECT_EQ(copy.kind(), Value::Kind::kInteger);
    EXPECT_EQ(copy.asInteger(), i);
    // Large integers lose precision as doubles: 2^61 - 1 reads as 2^61. The expectation therefore
    // makes the same conversion.
    EXPECT_EQ(copy.asNumber(), static_cast<double>(i));
    EXPECT_EQ(copy.toJson(), std::to_string(i));
  }
  for (double d : {0.0, -0.25, 1e300, -std::numeric_limits<double>::infinity()}) {
    Value v = Value::number(d);
    Value copy = v;
    v = Value();
    EXPECT_EQ(copy.kind(), Value::Kind::kNumber);
    EXPECT_EQ(copy.asNumber(), d);
    EXPECT_EQ(copy.asInteger(), 0);  // a number is not an integer
  }
  EXPECT_TRUE(Value::boolean(true).asBoolean());
  EXPECT_FALSE(Value::boolean(false).asBoolean());
  EXPECT_EQ(Value::boolean(false).kind(), Value::Kind::kBoolean);
  EXPECT_EQ(Value().kind(), Value::Kind::kNull);
  EXPECT_EQ(Value::string("").kind(), Value::Kind::kString);
  EXPECT_EQ(Value::list({}).kind(), Value::Kind::kList);
  EXPECT_EQ(Value::map({}).kind(), Value::Kind::kMap);
  // Asking for the wrong kind gives false or 0 and converts nothing, so even the text "7" is not
  // parsed.
  EXPECT_FALSE(Value::integer(1).asBoolean());
  EXPECT_EQ(Value::string("7").asInteger(), 0);
}

TEST(Value, ThreadsMayCopyAndDropSharedValuesFreely) {
  Value shared =
      Value::list({Value::string("a long enough text to live on the heap"), Value::map({})});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own Value over the same nodes, then copies, moves and drops it
    // 20000 times, so the owners change on four threads at once.
    threads.emplace_back([shared] {
      for (int i = 0; i < 20000; ++i) {
        Value copy = shared;
        Value moved = std::move(copy);
        ASSERT_EQ(moved.asList().size(), 2u);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Read after the joins: one drop too many in any thread would have freed this text while shared
  // still held it.
  EXPECT_EQ(shared.asList()[0].asString(), "a long enough text to live on the heap");
}

TEST(Value, PackedTextsReadAsAnyMapAndOutliveTheirMapWhenTakenOut) {
  MapKeys keys{"stop", "title", "channel", "start"};
  Value channel = Value::string("a channel text shared between many maps");
  Value taken;
  {
    // An entry with a text is packed, even an empty one; an entry with nullopt takes the Value
    // beside it, which may be null.
    const Value::MapEntry entries[] = {{"20260101120000 +0000", Value()},
                                       {"", Value()},
                                       {std::nullopt, channel},
                                       {std::nullopt, Value()}};
    Value packed = Value::mapPackingTexts(keys, entries);
    Value plain = Value::map(
        keys, {Value::string("20260101120000 +0000"), Value::string(""), channel, Value()});
    EXPECT_EQ(packed, plain);
    EXPECT_EQ(packed.toJson(), plain.toJson());
    EXPECT_EQ(packed.find("channel")->identity(), channel.identity());  // held, not copied
    EXPECT_TRUE(packed.find("start")->isNull());
    // This copies out a text that lives in the packed map's storage, so the storage must outlast
    // the map.
    taken = *packed.find("stop");
    // A packed map that holds another's packed text keeps that one alive too.
    const Value::MapEntry chained[] = {
        {"x", Value()}, {std::nullopt, Value()}, {std::nullopt, Value()}, {std::nullopt, taken}};
    Value next = Value::mapPackingTexts(keys, chained);
    // With taken and packed both cleared, only next still keeps the first map's text alive. It is
    // then taken out again before next goes too.
    taken = Value();
    packed = Value();
    taken = *next.find("start");
  }
  EXPECT_EQ(taken.asString(), "20260101120000 +0000");  // the map is gone; the text lives on
}

TEST(Value, TextsUnderSharingKeysReadAsGivenAndEqualBytesShareOneNode) {
  // Only stop is listed for sharing, so title keeps a separate text in each map.
  const MapKeys keys({"stop", "title"}, {"stop"});
  const std::string withNul("2025\0 1", 7);
  const std::string longText(5000, 'x');
  // The lengths are 0, 20, 7 and 5000 bytes. The 7-byte text has a NUL inside, so its length must
  // be carried along and not found by scanning.
  for (const std::string& text :
       {std::string(), std::string("20250101130000 +0000"), withNul, longText}) {
    SCOPED_TRACE(text.size());
    const Value::MapEntry first[] = {{text, Value()}, {"one", Value()}};
    const Value::MapEntry second[] = {{text, Value()}, {"two", Value()}};
    Value a = Value::mapPackingTexts(keys, first);
    Value b = Value::mapPackingTexts(keys, second);
    ASSERT_TRUE(a.find("stop")->isString());
    EXPECT_EQ(a.find("stop")->asString(), text);
    // Two maps built separately hold the same node for stop, although only the bytes they were
    // given were equal.
    EXPECT_EQ(a.find("stop")->identity(), b.find("stop")->identity());
    EXPECT_EQ(b.find("title")->asString(), "two");
    EXPECT_EQ(a, Value::map(keys, {Value::string(text), Value::string("one")}));
  }
  // More distinct texts than a thread remembers: each map keeps its own, forgotten or not.
  std::vector<Value> maps;
  for (int i = 0; i < 150000; ++i) {
    const std::string text = "t" + std::to_string(i);
    const Value::MapEntry entries[] = {{text, Value()}, {std::nullopt, Value()}};
    maps.push_back(Value::mapPackingTexts(keys, entries));
  }
  // Reading starts only after all maps are made, so early texts have had every chance to be
  // forgotten or replaced.
  for (int i = 0; i < 150000; ++i) {
    ASSERT_EQ(maps[i].find("stop")->asString(), "t" + std::to_string(i));
  }
}

TEST(Value, AThreadMayDropMapsWhoseSharedTextsAnotherThreadStillHandsOut) {
  const MapKeys keys({"stop"}, {"stop"});
  std::mutex mutex;
  std::condition_variable handed;
  std::deque<Value> queue;
  bool done = false;
  std::thread maker([&] {
    for (int i = 0; i < 20000; ++i) {
      // The remainder gives only seven distinct texts, such as 20250101200000 +0000 for i = 9, so
      // the maker keeps handing out nodes that the other thread is dropping.
      const std::string text = "20250101" + std::to_string(i % 7) + "00000 +0000";
      const Value::MapEntry entries[] = {{text, Value()}};
      Value map = Value::mapPackingTexts(keys, entries);
      std::lock_guard lock(mutex);
      queue.push_back(std::move(map));
      handed.notify_one();
    }
    std::lock_guard lock(mutex);
    done = true;
    handed.notify_one();
  });
  size_t dropped = 0;
  for (;;) {
    // Declared outside the locked block, so the map is dropped after the mutex is released and can
    // overlap with the maker's work.
    Value map;
    {
      std::unique_lock lock(mutex);
      handed.wait(lock, [&] { return !queue.empty() || done; });
      // An empty queue here means done is set, so the loop ends only once everything queued has
      // been taken; that makes the count of 20000 exact.
      if (queue.empty()) break;
      map = std::move(queue.front());
      queue.pop_front();
    }
    ASSERT_EQ(map.find("stop")->asString().substr(0, 8), "20250101");
    ++dropped;
  }
  maker.join();
  EXPECT_EQ(dropped, 20000u);
}

TEST(Value, ThreadsMayDropPackedTextsAndTheirMapInAnyOrder) {
  MapKeys keys{"a", "b"};
  for (int round = 0; round < 200; ++round) {
    const Value::MapEntry entries[] = {{"first packed text", Value()}, {"second", Value()}};
    Value map = Value::mapPackingTexts(keys, entries);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      // The text is copied out on the main thread before the new thread starts, so no thread
      // touches map itself. Threads 0 and 2 take b, thread 1 takes a.
      threads.emplace_back([text = *map.find(t % 2 ? "a" : "b")]() mutable {
        for (int i = 0; i < 200; ++i) {
          Value copy = text;
          ASSERT_FALSE(copy.asString().empty());
        }
        text = Value();
      });
    }
    // The map goes while the threads may still be reading, so the last owner of the storage can be
    // any of the four threads.
    map = Value();
    for (auto& t : threads) t.join();
  }
}

TEST(UnicodeText, CanonicalKeysAndSearchFolding) {
  // Canonical keys compose e and a combining acute into é but keep case; search folding does both,
  // composing and lowering.
  EXPECT_EQ(unicode::canonicalKey("cafe\xcc\x81"), "caf\xc3\xa9");
  EXPECT_EQ(unicode::canonicalKey("Abc 1"), "Abc 1");
  EXPECT_EQ(unicode::foldForSearch("\xc4\xb0stanbul"), "i\xcc\x87stanbul");  // full mapping of İ
  EXPECT_EQ(unicode::foldForSearch("CAFE\xcc\x81"), "caf\xc3\xa9");
  EXPECT_EQ(unicode::foldForSearch("\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91"),
            "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1");  // ΣΟΦΙΑ, no language rules
}

TEST(UnicodeText, SubstringsBeginAndEndOnCharacterBoundaries) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool found;
  };
  // Both sides are folded before the search, so case does not matter, and an empty needle is never
  // found. The literal with b is split because \x81b would be read as a single hex escape.
  const Case cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9", true},
      {"caf\xc3\xa9", "caf", true},
      {"caf\xc3\xa9", "e", false},              // é is not e
      {"cafe\xcc\xa3\xcc\x81", "cafe", false},  // e with two marks keeps them
      {"a\xcc\x81"
       "b",
       "b", true},
      {"\xe4\xb8\xad\xe6\x96\x87", "\xe6\x96\x87", true},
      {"abc", "", false},
      {"", "a", false},
      // Whole grapheme clusters, not just base letters and their marks.
      {"🇩🇪🇸🇪 Sport", "🇪🇸", false},  // not across two flags
      {"🇩🇪🇸🇪 Sport", "🇸🇪", true},
      {"🇩🇪🇸🇪 Sport", "🇩🇪", true},
      {"कि TV", "क", false},  // a consonant with its vowel sign is one character
      {"कि TV", "कि", true},
      {"कि TV", "tv", true},
      {"👍🏽", "👍", false},  // the skin tone belongs to the thumb
      {"👍🏽 👍", "👍", true},
      {"👍🏽", "👍🏽", true},
      {"a\r\nb", "a\r", false},  // CR LF is one character
      {"a\r\nb", "b", true},
      // Letters beside letters always have a boundary between them; beside a mark, a vowel sign
      // or a Hangul jamo they may not.
      {"Кинотеатр 1", "кино", true},
      {"театр кино", "атр к", true},
      {"к\xcc\x81ино", "к", false},  // к with an acute that has no composed form
      {"к\xcc\x81ино", "ино", true},
      {"\xe0\xb8\x81\xe0\xb8\xb3", "\xe0\xb8\x81", false},  // Thai ko with sara am
      {"\xe1\x84\x80\xe1\x85\xa1", "\xe1\x84\x80", false},  // a leading and a vowel jamo
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.haystack) + " / " + c.needle);
    EXPECT_EQ(unicode::containsFolded(unicode::foldForSearch(c.haystack),
                                      unicode::foldForSearch(c.needle)),
              c.found);
  }
  // Names shorter and longer than a block, the needle wherever it lies: after a place that begins
  // and ends as the needle does but differs between, after a match inside a character, at the end.
  for (size_t before = 0; before <= 20; ++before) {
    // Every pair of lengths from 0 to 20 moves the needle through all offsets near a block's edge,
    // and to the very start and end.
    for (size_t after = 0; after <= 20; ++after) {
      const std::string head(before, 'x');
      const std::string tail(after, 'y');
      SCOPED_TRACE(::testing::Message() << before << " bytes before, " << after << " after");
      EXPECT_TRUE(unicode::containsFolded(head + "кимо кино" + tail, "кино"));
      EXPECT_FALSE(unicode::containsFolded(head + "кимо" + tail, "кино"));
      EXPECT_FALSE(unicode::containsFolded(head + "кин" + tail, "кино"));
      // The first к carries an acute and is refused, so the search must go on to the plain к after
      // it.
      EXPECT_TRUE(unicode::containsFolded(head + "к\xcc\x81ино к" + tail, "к"));
      // The needle can only lie across the join of head and tail, which needs at least one x and
      // one y.
      EXPECT_EQ(unicode::containsFolded(head + tail, "xy"), before > 0 && after > 0);
    }
  }
}

TEST(Clock, DefaultDateTextAndPinnedClock) {
  // This is noon on 2025-01-01 plus 999999 microseconds. The text drops the fraction and does not
  // round up to 12:00:01, while the pinned clock returns the instant with its fraction.
  Instant at = Instant(std::chrono::seconds(1735732800) + std::chrono::microseconds(999999));
  EXPECT_EQ(defaultDateText(at), "2025-01-01 12:00:00 +0000");
  EXPECT_EQ(Clock::fixed(at)->now(), at);
}

}  // namespace
}  // namespace quillmoor
