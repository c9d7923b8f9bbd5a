/*
 * Checks the guide's channel store, the index that narrows a name search, and the keyed form of
 * channels and programmes. The store tests hold on to a snapshot while the store changes, then
 * look at both: a snapshot stays one fixed version and the store moves on to another. Entries are
 * reached by position, which follows the first put of a key, or by the key itself. One test does
 * this reading while a second thread empties and refills the store.
 */
#include "guide/records/guide_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "guide/records/guide_maps.h"
#include "guide/records/keyed_form.h"

namespace quillmoor::guide {
namespace {

Value channelMap(const std::string& id, const std::string& name = "N") {
  return makeChannelMap(Channel{name, {}, id}, {makeProgrammeMap(Programme{"s", {}, id, {}, {}})});
}

// The index's candidates for a text hold every name that holds it, once each, in position order:
// names of letters from several alphabets, enough of them that byte pairs share buckets.
TEST(NameIndex, CandidatesHoldEveryNameThatHoldsTheText) {
  const char* const letters[] = {
      "a", "b", "e", " ", "\xc3\xa9", "\xd0\xba", "\xe4\xb8\xad", "\xf0\x9f\x93\xba"};
  uint32_t seed = 7;
  // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same names on every run.
  // Bits 16 to 30 are used because the low bits of such a generator repeat after short periods.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::vector<std::string> names(3000);
  for (std::string& name : names) {
    for (uint32_t n = next() % 9; n > 0; --n) name += letters[next() % 8];
  }
  // The views borrow the bytes of `names`, so `names` must not be edited or resized while they are
  // in use.
  const std::vector<std::string_view> views(names.begin(), names.end());
  const NameIndex index(views);
  // The first text is the last byte of one two-byte letter and the first byte of another, so
  // matches may straddle characters. No name holds a "z".
  std::vector<std::string> texts = {"\xa9\xd0", "ab ", "zz"};
  for (size_t i = 0; i < names.size(); i += 37) {
    // Dropping the first third leaves at least two bytes (2 keeps 2, 3 keeps 2, 4 keeps 3), enough
    // for the index to give a list. The cut may fall inside a character.
    if (names[i].size() >= 2) texts.push_back(names[i].substr(names[i].size() / 3));
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::optional<std::span<const uint32_t>> candidates = index.candidates(text);
    ASSERT_TRUE(candidates);
    // Order comes first: the duplicate check sees only neighbours, and the binary search below
    // needs sorted input.
    EXPECT_TRUE(std::is_sorted(candidates->begin(), candidates->end()));
    EXPECT_TRUE(std::adjacent_find(candidates->begin(), candidates->end()) == candidates->end());
    for (uint32_t position = 0; position < names.size(); ++position) {
      // Only missing names fail. A candidate that does not hold the text is allowed, so a list
      // narrows the search but does not prove a match.
      if (names[position].find(text) == std::string::npos) continue;
      EXPECT_TRUE(std::binary_search(candidates->begin(), candidates->end(), position)) << position;
    }
  }
  EXPECT_FALSE(index.candidates("a"));  // too short to narrow
  // An empty list says that no name can match, unlike the absent list above, which says nothing
  // about the names.
  EXPECT_EQ(index.candidates("zz")->size(), 0u);
}

TEST(GuideStore, PutInsertsOrReplacesInPlaceAndSnapshotsDoNotChange) {
  GuideStore store;
  store.put("b", channelMap("b"));
  store.put("a", channelMap("a"));
  GuideSnapshot before = store.snapshot();
  store.put("b", channelMap("b", "replaced"));
  store.put("c", channelMap("c"));

  GuideSnapshot after = store.snapshot();
  ASSERT_EQ(after->size(), 3u);
  // "b" keeps position 0 although it was put again after "a"; only the new key "c" goes to the
  // end.
  EXPECT_EQ(after->at(0).channel.find("display_name")->asString(), "replaced");
  EXPECT_EQ(after->at(1).channel.find("id")->asString(), "a");
  EXPECT_EQ(after->at(2).channel.find("id")->asString(), "c");

  ASSERT_EQ(before->size(), 2u);
  EXPECT_EQ(before->at(0).channel.find("display_name")->asString(), "N");

  // This clears the store; it is not a question about its size.
  store.empty();
  EXPECT_EQ(store.snapshot()->size(), 0u);
  EXPECT_EQ(after->size(), 3u);

  // A table's put hands back what it replaced, for the store to drop after its lock.
  GuideTable table;
  // A null value means the key was new, so nothing was replaced.
  EXPECT_TRUE(table.putCanonical("x", Value::string("first")).isNull());
  EXPECT_EQ(table.putCanonical("x", Value::string("second")), Value::string("first"));
  EXPECT_EQ(table.find("x")->channel, Value::string("second"));
}

TEST(GuideStore, KeysCompareUnderCanonicalEquivalenceWithCaseAndSpacesSignificant) {
  GuideStore store;
  store.put("caf\xc3\xa9", channelMap("caf\xc3\xa9"));
  store.put("Caf\xc3\xa9", channelMap("Caf\xc3\xa9"));
  store.put("cafe\xcc\x81", channelMap("cafe\xcc\x81", "decomposed"));  // equal to the first
  GuideSnapshot s = store.snapshot();
  // Three puts leave two entries, because the composed letter and "e" with a combining accent make
  // the same key, while "C" and "c" do not.
  EXPECT_EQ(s->size(), 2u);
  ASSERT_NE(s->find("cafe\xcc\x81"), nullptr);
  EXPECT_EQ(s->find("caf\xc3\xa9")->channel.find("display_name")->asString(), "decomposed");
  EXPECT_EQ(s->find("CAF\xc3\x89"), nullptr);
  EXPECT_EQ(s->find("caf\xc3\xa9 "), nullptr);
  EXPECT_EQ(s->find("caf"), nullptr);
}

TEST(GuideStore, ReplaceAndChangeWorkOnTheWholeContent) {
  GuideStore store;
  store.put("a", channelMap("a"));
  GuideSnapshot one = store.snapshot();
  GuideStore other;
  other.replace(one);
  other.put("b", channelMap("b"));
  EXPECT_EQ(one->size(), 1u);  // the shared version was copied before the change
  EXPECT_EQ(other.snapshot()->size(), 2u);
  // The callback edits the table in place, so assigning a fresh one drops all entries at once.
  other.change([](GuideTable& table) { table = GuideTable(); });
  EXPECT_EQ(other.snapshot()->size(), 0u);
  EXPECT_EQ(store.snapshot()->size(), 1u);
}

TEST(GuideStoreConcurrency, SnapshotsNeverSeeAPutHalfDone) {
  GuideStore store;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 200; ++round) {
      store.empty();
      for (int i = 0; i < 50; ++i) store.put(std::to_string(i), channelMap(std::to_string(i)));
    }
    done = true;
  });
  while (!done) {
    // Held for the whole pass, so the entries compared below stay put while the writer empties the
    // store. Its size may be anything from 0 to 50.
    GuideSnapshot s = store.snapshot();
    // Every position holds a whole entry, in put order, findable by its key.
    for (size_t i = 0; i < s->size(); ++i) {
      ASSERT_EQ(s->at(i).channel.find("id")->asString(), std::to_string(i));
      // Compares addresses: the key must lead to the very entry at that position, not to an equal
      // one.
      ASSERT_EQ(s->find(std::to_string(i)), &s->at(i));
    }
  }
  writer.join();
  EXPECT_EQ(store.snapshot()->size(), 50u);
}

TEST(KeyedForm, WritesOnlySetFieldsUnderTheirNames) {
  EXPECT_EQ(toKeyedForm(Channel{"N", {}, "id1"}),
            (KeyedFields{{"display_name", "N"}, {"id", "id1"}}));
  EXPECT_EQ(toKeyedForm(Channel{"N", "i.png", "id1"}),
            (KeyedFields{{"display_name", "N"}, {"icon", "i.png"}, {"id", "id1"}}));
  EXPECT_EQ(toKeyedForm(Programme{{}, "T", {}, {}, {}}), (KeyedFields{{"title", "T"}}));
  // Five different values, so a field read back into another's place breaks the equality.
  Programme full{"1", "2", "3", "4", "5"};
  EXPECT_EQ(programmeFromKeyedForm(toKeyedForm(full)), full);
  EXPECT_EQ(toKeyedForm(full).size(), 5u);
}

TEST(KeyedForm, ReadingAChannelRequiresNameAndId) {
  std::string error;
  // The order of the keys does not matter, an unknown key is ignored and a missing icon is
  // accepted.
  EXPECT_EQ(channelFromKeyedForm({{"id", "x"}, {"display_name", "X"}, {"other", "?"}}),
            (Channel{"X", {}, "x"}));
  EXPECT_FALSE(channelFromKeyedForm({{"display_name", "X"}, {"icon", "i"}}, &error));
  EXPECT_EQ(error, "No value for key \"id\"");
  // The same string is reused, so the exact comparison also shows that a new error replaces the
  // old text.
  EXPECT_FALSE(channelFromKeyedForm({{"id", "x"}}, &error));
  EXPECT_EQ(error, "No value for key \"display_name\"");
}

}  // namespace
}  // namespace quillmoor::guide
