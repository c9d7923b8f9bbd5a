/*
 * Checks the JSON a writer produces in UTF-8 and UTF-16 against hand-written texts, against each
 * other and against the equivalent made values. The small helpers run a writer over a buffer and
 * copy the result out as a string to compare. Two value sources describe the same content twice,
 * once as a made value and once as calls on a sink, so that the tests can tell whether the two
 * routes agree. Block reading is switched by a call that no writer receives, so the tests that
 * vary it end by turning it on. Numbers without a JSON form are followed through their paths and
 * counts.
 */
#include "platform/foundation/json_writer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/foundation/value_source.h"

namespace quillmoor {
namespace {

// The writer appends to the buffer, and the text is copied out by its length, so a comparison
// covers every unit the writer produced.
std::string utf8Json(const Value& v) {
  JsonBuffer<char> text;
  JsonWriter<char>(text).value(v);
  return std::string(text.data(), text.size());
}

// With a null `unwritten` the writer gets no list and only counts the numbers it replaces by null;
// with a list it also records the path and value of each.
std::u16string utf16Json(const Value& v, std::vector<UnwrittenNumber>* unwritten = nullptr) {
  JsonBuffer<char16_t> text;
  JsonWriter<char16_t>(text, unwritten).value(v);
  return std::u16string(text.data(), text.size());
}

// `count` U+FFFD in UTF-8.
std::string replacements(int count) {
  // One replacement stands for each unreadable byte, not for each broken sequence: the surrogate
  // ED A0 80 followed by the overlong E0 80 80 needs replacements(6), and E4 B8 cut off by the end
  // needs replacements(2).
  std::string text;
  for (int i = 0; i < count; ++i) text += "\xef\xbf\xbd";
  return text;
}

// Each byte becomes one unit with no decoding, so the text must be ASCII: where char is signed, a
// byte such as C3 would turn into the unit FFC3.
std::u16string widened(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Each case spells out both expected texts by hand, so a mistake shared by the two encodings shows
// up here, where a comparison of one with the other would miss it.
TEST(JsonWriter, BothEncodingsWriteTheSameJson) {
  struct Case {
    const char* name;
    Value value;
    std::string utf8;
    std::u16string utf16;
  };
  // Some literals are split in the middle of a text because a hex escape takes in every hex digit
  // after it: "\xff" directly followed by b would be read as one escape too large for a char. Keep
  // the splits when editing the bytes.
  const Case cases[] = {
      {"shortest numbers",
       Value::list(
           {Value::number(0.1), Value::number(-0.0), Value::number(1e300), Value::number(5e-324)}),
       "[0.1,-0,1e+300,5e-324]", u"[0.1,-0,1e+300,5e-324]"},
      {"integers exactly", Value::list({Value::integer(INT64_MAX), Value::integer(-7)}),
       "[9223372036854775807,-7]", u"[9223372036854775807,-7]"},
      {"escapes", Value::string("q\"\\\n\r\t\b\f\x01\x7f"),
       R"("q\"\\\n\r\t\b\f\u0001)"
       "\x7f\"",
       u"\"q\\\"\\\\\\n\\r\\t\\b\\f\\u0001\x7f\""},
      {"characters beyond ASCII", Value::string("\xc3\xa9\xe2\x80\xa8\xf0\x9f\x93\xba"),
       "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x93\xba\"", u"\"\u00e9\u2028\U0001F4FA\""},
      {"unreadable bytes",
       Value::string("a\xff"
                     "b\xed\xa0\x80"
                     "c\xc3"),
       "\"a\xef\xbf\xbd"
       "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
       "c\xef\xbf\xbd\"",
       u"\"a\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFD\""},
      // Runs longer than a block, letters of two and three bytes, and what cannot be read among
      // them (a surrogate, an overlong form, a sequence cut short by the end).
      {"long runs and letters",
       Value::string(std::string(20, 'a') + "\"" + std::string(17, 'b') + "\x01\xd0\xba\xd0\xb8 " +
                     "\xe4\xb8\xad\xed\xa0\x80\xe0\x80\x80\xe0\xa4\x85" + std::string(15, 'c') +
                     "\xe4\xb8"),
       "\"" + std::string(20, 'a') + "\\\"" + std::string(17, 'b') +
           "\\u0001\xd0\xba\xd0\xb8 \xe4\xb8\xad" + replacements(6) + "\xe0\xa4\x85" +
           std::string(15, 'c') + replacements(2) + "\"",
       u"\"" + std::u16string(20, u'a') + u"\\\"" + std::u16string(17, u'b') +
           u"\\u0001\u043a\u0438 \u4e2d" + std::u16string(6, u'\uFFFD') + u"\u0905" +
           std::u16string(15, u'c') + u"\uFFFD\uFFFD\""},
      {"nesting",
       Value::map({{"a", Value::list({Value(), Value::map({})})}, {"b", Value::boolean(false)}}),
       R"({"a":[null,{}],"b":false})", u"{\"a\":[null,{}],\"b\":false}"},
      // The last bytes of a long run are read as the block that ends the text.
      {"runs ending the text",
       Value::list({Value::string(std::string(21, 'x')),
                    Value::string(std::string(18, 'p') + "\"qrs"),
                    Value::string(std::string(17, 'p') + "\xd0\xba")}),
       "[\"" + std::string(21, 'x') + "\",\"" + std::string(18, 'p') + "\\\"qrs\",\"" +
           std::string(17, 'p') + "\xd0\xba\"]",
       u"[\"" + std::u16string(21, u'x') + u"\",\"" + std::u16string(18, u'p') + u"\\\"qrs\",\"" +
           std::u16string(17, u'p') + u"\u043a\"]"},
      // Texts of 4 to 16 bytes are read as two pieces: what only one of them holds counts.
      {"short texts",
       Value::list({Value::string("stop"), Value::string("channel"), Value::string("20260609"),
                    Value::string("SelectEast9.uk!"), Value::string("0123456789abcdef"),
                    Value::string("abcd\""), Value::string("abcdefghijk\x01"),
                    Value::string("\xc3\xa9"
                                  "abcdefg")}),
       "[\"stop\",\"channel\",\"20260609\",\"SelectEast9.uk!\",\"0123456789abcdef\","
       "\"abcd\\\"\",\"abcdefghijk\\u0001\",\"\xc3\xa9"
       "abcdefg\"]",
       u"[\"stop\",\"channel\",\"20260609\",\"SelectEast9.uk!\",\"0123456789abcdef\","
       u"\"abcd\\\"\",\"abcdefghijk\\u0001\",\"\u00e9"
       u"abcdefg\"]"},
      // Letters of two bytes read four or two at a time, an overlong form among them read as it
      // was.
      {"words of two-byte letters",
       Value::list({Value::string("\xd0\xbd\xd0\xbe\xd0\xb2\xd1\x8b\xd0\xb9 \xd1\x81\xd0\xb5, x"),
                    Value::string("\xc1\x81\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3"),
                    Value::string("\xd0\xb0\xc0\x80")}),
       "[\"\xd0\xbd\xd0\xbe\xd0\xb2\xd1\x8b\xd0\xb9 \xd1\x81\xd0\xb5, x\",\"" + replacements(2) +
           "\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3\",\"\xd0\xb0" + replacements(2) + "\"]",
       u"[\"\u043d\u043e\u0432\u044b\u0439 \u0441\u0435, "
       u"x\",\"\uFFFD\uFFFD\u0430\u0431\u0432\u0433\",\"\u0430\uFFFD\uFFFD\"]"},
  };
  // Every case runs under both settings, since both ways of reading must give the same text. The
  // trace follows what the call returns, not the value asked for, so a failure names the mode
  // reported as in use.
  for (bool wide : {false, true}) {
    SCOPED_TRACE(useWideBlocks(wide) ? "read in wide blocks" : "read as every processor reads");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(utf8Json(c.value), c.utf8);
      // The value's own conversion must agree with a writer used directly.
      EXPECT_EQ(c.value.toJson(), c.utf8);
      EXPECT_EQ(utf16Json(c.value), c.utf16);
    }
  }
  // The setting outlives the loop, so the test states the one it leaves behind, whatever order the
  // loop tries them in.
  useWideBlocks(true);
}

// Well-formed UTF-8 (what the UTF-8 writer writes) as UTF-16.
std::u16string fromUtf8(std::string_view text) {
  std::u16string units;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // The lead byte alone gives the length: D0 gives 2, E4 gives 3 and F0 gives 4. Continuation
    // bytes are not checked, so a text cut short would be read past its end.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four. For D0 BA the lead leaves 0x10, and the next byte adds six bits: 0x10 << 6 | 0x3A is
    // 0x43A.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
      code = code << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    // A code above FFFF takes a surrogate pair. For U+1F4FA the rest after subtracting 0x10000 is
    // F4FA; its upper bits, 3D, make D83D and its lower ten, FA, make DCFA.
    if (code >= 0x10000) {
      units += static_cast<char16_t>(0xD800 | ((code - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 | ((code - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(code);
    }
    i += length;
  }
  return units;
}

// Every length of text up to a few blocks, cut from repeated mixes of plain bytes, escapes, letters
// of one to four bytes and bytes that cannot be read: wherever a block ends, the UTF-16 text says
// what the UTF-8 text (read a byte at a time past each run) says. A text ends where readable
// memory ends, so a read past it would fault.
TEST(JsonWriter, TextsOfEveryLengthAndMixAreTheSameInBothEncodings) {
  const std::string mixes[] = {
      "\xd0\xba\xd0\xb8\xd0\xbd\xd0\xbe ",                     // words of two-byte letters
      "\xd0\xba\xd1\x8f\xc3\xa9\xdf\xbf\xc2\x80",              // letters only
      "\xd0\xbf\xd1\x80\xd0\xb8, world! \xd0\xb2",             // words of both alphabets
      "ab\xd0\xba\xe4\xb8\xad\xf0\x9f\x93\xba\"\\\n\x01\x7f",  // every kind of text
      "\xd0\xba\xd0\xff\xd0\xba\x80\xc0\x80\xc1\xbf\xc2\xd0\xba\xed\xa0\x80 ",  // unreadable
  };
  // Two pages are mapped and the second loses all access, which makes the first byte after the
  // first page unreadable. The longest text, 80 bytes, lies wholly in the first page.
  const long page = sysconf(_SC_PAGESIZE);
  void* mapped = mmap(nullptr, 2 * static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* const fence = static_cast<char*>(mapped) + page;
  ASSERT_EQ(mprotect(fence, static_cast<size_t>(page), PROT_NONE), 0);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(useWideBlocks(wide) ? "read in wide blocks" : "read as every processor reads");
    for (const std::string& mix : mixes) {
      // At least 100 bytes are needed because the copy below reaches up to byte 83, from offset 3
      // with length 80.
      std::string repeated;
      while (repeated.size() < 100) repeated += mix;
      // Offsets 1 and 3 move the block boundaries against the letters and often start inside one:
      // in the first mix both begin on a continuation byte, which has to come out as U+FFFD.
      for (size_t from : {size_t{0}, size_t{1}, size_t{3}}) {
        for (size_t length = 0; length <= 80; ++length) {
          // The text ends exactly at the fence, so its start moves back as it grows. At length 0
          // it starts on the unreadable page itself, and the writers must then read nothing at
          // all.
          char* const at = fence - length;
          std::memcpy(at, repeated.data() + from, length);
          const std::string_view text(at, length);
          SCOPED_TRACE(::testing::Message() << "from " << from << ", " << length << " bytes of "
                                            << ::testing::PrintToString(mix));
          JsonBuffer<char> utf8;
          JsonWriter<char>(utf8).string(text);
          JsonBuffer<char16_t> utf16;
          JsonWriter<char16_t>(utf16).string(text);
          // The UTF-8 output serves as the reference here. It can be decoded by the simple helper
          // because unreadable input bytes have already become U+FFFD in it.
          ASSERT_EQ(std::u16string(utf16.data(), utf16.size()),
                    fromUtf8(std::string_view(utf8.data(), utf8.size())));
        }
      }
    }
  }
  useWideBlocks(true);
  munmap(mapped, 2 * static_cast<size_t>(page));
}

// A source that writes its maps of texts with textMap and beginTextMap.
class TextMapSource final : public ValueSource {
 public:
  // The kind has to match what make() and write() produce, here a list of an integer and two maps.
  Value::Kind kind() const override { return Value::Kind::kList; }
  Value make() const override {
    return Value::list({Value::integer(1),
                        Value::map({{"a\"", Value::string("x\ny")}, {"b", Value()}}),
                        Value::map({{"c", Value::string("\xd0\xba\xff")},
                                    {"a key longer than any copied in pieces", Value::string("")},
                                    {"d", Value::number(NAN)}})});
  }
  // Must describe the same content as make(), entry for entry and in the same order; the test
  // below compares the two.
  void write(ValueSink& sink) const override {
    sink.beginList();
    sink.integer(1);
    static const TextMapKeys first{"a\"", "b"};
    static const TextMapKeys second{"c", "a key longer than any copied in pieces"};
    // Values pair with keys by position: the first two belong to `first`, the last two to
    // `second`. A missing value is written as null, while an empty text stays an empty string.
    const std::optional<std::string_view> values[] = {"x\ny", std::nullopt, "\xd0\xba\xff", ""};
    sink.textMap(first, std::span(values, 2));
    // Unlike textMap, which writes a whole map, this leaves the map open after its entries, so
    // another key can follow and endMap() is needed to close it.
    sink.beginTextMap(second, std::span(values + 2, 2));
    sink.key("d");
    sink.number(NAN);
    sink.endMap();
    sink.endList();
  }
};

// Both routes are compared inside an outer list, after another element, so the separators before
// and after the source's own list are checked as well.
TEST(JsonWriter, TextMapWritesWhatItsEntriesWould) {
  TextMapSource source;
  const Value made = source.make();
  // The expected text is also written out by hand: were the made value wrong in the same way as
  // the written one, comparing the two would not show it.
  EXPECT_EQ(made.toJson(), R"([1,{"a\"":"x\ny","b":null},{"c":")"
                           "\xd0\xba\xef\xbf\xbd\",\"a key longer than any copied in "
                           "pieces\":\"\",\"d\":null}]");
  JsonBuffer<char> utf8;
  JsonWriter<char>(utf8).value(Value::list({Value::string("z"), made}));
  JsonBuffer<char> utf8Written;
  JsonWriter<char> writer(utf8Written);
  writer.beginList();
  writer.string("z");
  source.write(writer);
  writer.endList();
  EXPECT_EQ(std::string_view(utf8Written.data(), utf8Written.size()),
            std::string_view(utf8.data(), utf8.size()));
  // The number after the entries is recorded where it lies.
  JsonBuffer<char16_t> utf16Written;
  std::vector<UnwrittenNumber> unwritten;
  JsonWriter<char16_t> wide(utf16Written, &unwritten);
  source.write(wide);
  EXPECT_EQ(std::u16string(utf16Written.data(), utf16Written.size()), utf16Json(made));
  ASSERT_EQ(unwritten.size(), 1u);
  // Index 2 is the third element of the list, so the map written by a single textMap call must
  // have counted as one element, and the open map must still accept the key "d" as the last step.
  EXPECT_EQ(unwritten[0].path, (std::vector<JsonStep>{size_t{2}, std::string_view("d")}));
}

// The three numbers lie in a list within a map, in a map within a map and directly in the outer
// map, so the path must drop its inner steps each time a container closes.
TEST(JsonWriter, NumbersJsonCannotHoldAreNullAndRecordedWhereTheyLie) {
  const double inf = std::numeric_limits<double>::infinity();
  Value v = Value::map({{"x", Value::list({Value::integer(1), Value::number(NAN)})},
                        {"y", Value::map({{"z", Value::number(-inf)}})},
                        {"w", Value::number(inf)}});
  std::vector<UnwrittenNumber> unwritten;
  EXPECT_EQ(utf16Json(v, &unwritten), widened(R"({"x":[1,null],"y":{"z":null},"w":null})"));
  ASSERT_EQ(unwritten.size(), 3u);
  // A path runs from the outermost container inwards, with a text for a map key and a zero-based
  // index for a list element: the NaN follows the integer at index 0, hence "x", then 1.
  EXPECT_EQ(unwritten[0].path, (std::vector<JsonStep>{std::string_view("x"), size_t{1}}));
  // NaN differs from itself, so an equality check would fail even for the right number.
  EXPECT_TRUE(std::isnan(unwritten[0].number));
  EXPECT_EQ(unwritten[1].path,
            (std::vector<JsonStep>{std::string_view("y"), std::string_view("z")}));
  EXPECT_EQ(unwritten[1].number, -inf);
  EXPECT_EQ(unwritten[2].path, (std::vector<JsonStep>{std::string_view("w")}));
  // Emptied so that the size checked next counts just the following call.
  unwritten.clear();
  EXPECT_EQ(utf16Json(Value::number(inf), &unwritten), u"null");
  ASSERT_EQ(unwritten.size(), 1u);
  // A number that is the whole text lies in no container, so it has no steps.
  EXPECT_TRUE(unwritten[0].path.empty());
  // Without a list they are only counted, so that a caller knows to write again with one.
  JsonBuffer<char16_t> text;
  JsonWriter<char16_t> counting(text);
  counting.value(v);
  EXPECT_EQ(counting.unwrittenNumbers(), 3u);
  // The count belongs to the writer, not to the buffer: a new writer on the same buffer starts
  // from zero.
  JsonWriter<char16_t> none(text);
  none.value(Value::list({Value::number(0.5)}));
  EXPECT_EQ(none.unwrittenNumbers(), 0u);
}

// A map {"n": N, "items": [...]} that counts how often it was made and written.
class CountingSource final : public ValueSource {
 public:
  // The counters are held by reference and must outlive the source, whose destructor still changes
  // `alive`.
  CountingSource(int n, std::atomic<int>& made, std::atomic<int>& alive)
      : n_(n), made_(made), alive_(alive) {
    ++alive_;
  }
  ~CountingSource() override { --alive_; }
  Value::Kind kind() const override { return Value::Kind::kMap; }
  Value make() const override {
    ++made_;
    return Value::map(
        {{"n", Value::integer(n_)}, {"items", Value::list({Value::string("a"), Value()})}});
  }
  // Leaves made_ untouched, so a count of zero after writing shows that the text came from here
  // and not from make().
  void write(ValueSink& sink) const override {
    sink.beginMap();
    sink.key("n");
    sink.integer(n_);
    sink.key("items");
    sink.beginList();
    sink.string("a");
    sink.null();
    sink.endList();
    sink.endMap();
  }

 private:
  int n_;
  // Atomic because reader threads may be the ones that cause make() to run.
  std::atomic<int>& made_;
  std::atomic<int>& alive_;
};

// The order matters: everything that must not make the value comes before the first check of
// `made`, and the reads that do make it come after.
TEST(DeferredValue, IsWrittenWithoutBeingMadeAndMadeOnceWhenRead) {
  // Declared outside the block so that they are still there when the last copy destroys the
  // source.
  std::atomic<int> made{0}, alive{0};
  {
    Value deferred = Value::deferred(std::make_unique<CountingSource>(3, made, alive));
    Value inList = Value::list({deferred, Value::boolean(true)});
    EXPECT_EQ(inList.toJson(), R"([{"n":3,"items":["a",null]},true])");
    EXPECT_EQ(utf16Json(inList), widened(R"([{"n":3,"items":["a",null]},true])"));
    // The kind and the type checks are answered without making the value, as the zero below
    // confirms.
    EXPECT_EQ(deferred.kind(), Value::Kind::kMap);
    EXPECT_TRUE(deferred.isMap());
    EXPECT_FALSE(deferred.isList() || deferred.isBoolean() || deferred.isNull());
    EXPECT_EQ(made, 0);

    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      // Each thread captures its own copy of the value, yet all copies stand over one source, so
      // four concurrent first reads must lead to a single make().
      readers.emplace_back([deferred] {
        ASSERT_EQ(deferred.find("n")->asInteger(), 3);
        ASSERT_EQ(deferred.find("items")->asList().size(), 2u);
      });
    }
    // All readers must be finished before the count is checked; otherwise a late second make()
    // could go unseen.
    for (auto& t : readers) t.join();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(deferred.mapSize(), 2u);
    EXPECT_EQ(deferred.mapKeyAt(1), "items");
    const Value plain = Value::map(
        {{"n", Value::integer(3)}, {"items", Value::list({Value::string("a"), Value()})}});
    // Once made, the deferred value must equal an ordinary map with the same entries, and its text
    // must be the same too.
    EXPECT_EQ(deferred, plain);
    EXPECT_EQ(deferred.toJson(), plain.toJson());
  }
  EXPECT_EQ(alive, 0);  // the last copy gone, the source goes with it
}

}  // namespace
}  // namespace quillmoor
