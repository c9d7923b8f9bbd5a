// The guide generator, run as its command line: the guides it writes are well-formed, have the
// shape they were asked for, place programmes around "now", and are the same bytes for the same
// seed however they are compressed.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "guide/time/guide_time_parser.h"
#include "tests/bench/parsed_guide.h"
#include "tests/bench/tool_run.h"

namespace quillmoor::bench::testing {
namespace {

constexpr int64_t kNow = 1'781'000'000;  // 2026-06-09 10:13:20 UTC
constexpr int64_t kMinute = 60;
constexpr int64_t kDay = 86'400;
const std::string kGenerator = QUILLMOOR_GUIDE_GEN;

// Reads a guide time as seconds since the epoch. An unreadable time is reported and answered as 0,
// so the calling test goes on and shows its remaining failures too.
int64_t seconds(const std::string& xmltvTime) {
  const auto at = guide::GuideTimeParser().parse(xmltvTime);
  EXPECT_TRUE(at.has_value()) << "unreadable time '" << xmltvTime << "'";
  if (!at) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(at->time_since_epoch()).count();
}

// The count in the generator's summary line, "..., N programmes, ...".
int64_t reportedProgrammes(const std::string& summary) {
  // Finds the word and walks back over the digits before it: in "..., 812 programmes, ..." end is
  // the space after 812 and begin moves back to the 8. The answer is -1 when the word is absent or
  // no digit precedes it, which can never equal a real count.
  const size_t end = summary.find(" programmes");
  if (end == std::string::npos) return -1;
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(summary[begin - 1]))) --begin;
  return begin == end ? -1 : std::stoll(summary.substr(begin, end - begin));
}

// In UTF-8 every byte of a character beyond ASCII has its top bit set, so testing single bytes is
// enough. An empty string counts as ASCII.
bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// A combining mark of U+0300..U+033F, as the decomposed Latin names carry.
bool hasCombiningMark(const std::string& text) {
  // These marks are encoded as CC 80 to CC BF; U+0301, for instance, is CC 81. CC is never a
  // continuation byte in UTF-8, so a match cannot start inside another character. Writing the
  // bound as i + 1 < size also avoids the wrap-around that size() - 1 would have on an empty
  // string.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xCC && (text[i + 1] & 0xC0) == 0x80) return true;
  }
  return false;
}

// A precomposed letter of U+00C0..U+00FF.
bool hasPrecomposedLatin(const std::string& text) {
  // The whole range shares the lead byte C3, as in C3 A9 for U+00E9, and that byte never occurs as
  // a continuation byte, so finding it alone is proof.
  return text.find('\xC3') != std::string::npos;
}

class GuideGeneratorTest : public ::testing::Test {
 protected:
  // Runs the generator at the pinned time and leaves the exit code to the caller, so it also
  // serves the tests that expect a failure.
  ToolRun generate(const std::string& args, const std::string& file) {
    return runTool(Command{kGenerator, "--now", std::to_string(kNow)} + words(args) +
                       Command{"-o", scratch_.path(file)},
                   scratch_);
  }

  // For tests that need a good guide: generates it, then reads the file back. Failures here do not
  // stop the calling test, so callers assert the sizes they rely on before indexing.
  ParsedGuide generated(const std::string& args, const std::string& file = "guide.xml") {
    const ToolRun run = generate(args, file);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ParsedGuide guide = parseGuide(readFile(scratch_.path(file)));
    EXPECT_EQ(guide.error, "");
    return guide;
  }

  ScratchDir scratch_;
};

TEST_F(GuideGeneratorTest, WritesAskedChannelsWithContiguousProgrammesAroundNow) {
  const ToolRun run = generate("--seed 7 --channels 40 --days 2", "guide.xml");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const ParsedGuide guide = parseGuide(readFile(scratch_.path("guide.xml")));
  ASSERT_EQ(guide.error, "");

  ASSERT_EQ(guide.channels.size(), 40u);
  std::set<std::string> ids;
  for (const auto& c : guide.channels) ids.insert(c.id);
  EXPECT_EQ(ids.size(), 40u) << "channel ids repeat";
  // A summary without a readable count gives -1 and fails here as well.
  EXPECT_EQ(static_cast<int64_t>(guide.programmes.size()), reportedProgrammes(run.err)) << run.err;
  // The order string has one letter per element, so this demands all 40 channels before the first
  // programme.
  EXPECT_EQ(guide.order, std::string(40, 'c') + std::string(guide.programmes.size(), 'p'));

  // Programmes come grouped per channel, in channel order, each group covering two days without
  // gaps; the span opens 15 % of it (7.2 hours) before now, on a five-minute mark, less up to
  // 55 minutes of channel jitter.
  const int64_t span = 2 * kDay;
  // Multiplying before dividing keeps the integer result exact: 172,800 * 15 / 100 = 25,920
  // seconds.
  const int64_t past = span * 15 / 100;
  std::set<std::string> zoneForms;
  size_t next = 0;
  for (const auto& channel : guide.channels) {
    SCOPED_TRACE(channel.id);
    // next runs on across the channels, so each programme is consumed at most once. A programme
    // out of channel order ends its group early; it then shows as an empty group here or as a
    // leftover in the check after the loop.
    const size_t first = next;
    while (next < guide.programmes.size() && guide.programmes[next].channel == channel.id) ++next;
    ASSERT_GT(next, first) << "channel without programmes, or programmes out of channel order";

    const int64_t opens = seconds(guide.programmes[first].start);
    // Worked through: now less 25,920 is 1,780,974,080, which is 80 seconds past a five-minute
    // mark. The mark below it, less 55 minutes of jitter, is 1,780,970,700, still above the lower
    // bound of 1,780,970,480. The upper bound leaves room for the next mark up.
    EXPECT_LE(opens, kNow - past + 5 * kMinute);
    EXPECT_GE(opens, kNow - past - 60 * kMinute);
    EXPECT_EQ(opens % (5 * kMinute), 0);
    int ended = 0;
    // Starting from the opening time lets the first programme pass the same gap check as the
    // others.
    int64_t previousStop = opens;
    for (size_t i = first; i < next; ++i) {
      const auto& p = guide.programmes[i];
      const int64_t start = seconds(p.start);
      const int64_t stop = seconds(p.stop);
      EXPECT_EQ(start, previousStop) << "gap or overlap before " << p.start;
      EXPECT_GE(stop - start, 15 * kMinute) << p.start;
      EXPECT_LE(stop - start, 120 * kMinute) << p.start;
      // Fourteen digits and a space come before the zone, so in "20260609101320 +0000" position 15
      // is the plus sign.
      EXPECT_EQ(p.start.substr(15), p.stop.substr(15)) << "one zone per channel";
      zoneForms.insert(p.start.substr(15));
      // The comparison adds 1 or 0. A programme that stops exactly at now counts as ended.
      ended += stop <= kNow;
      previousStop = stop;
    }
    // The last programme must start inside the span but may run past its end, so the span is
    // covered without any programme starting beyond it.
    EXPECT_LT(seconds(guide.programmes[next - 1].start), opens + span);
    EXPECT_GE(previousStop, opens + span);
    EXPECT_GT(ended, 0) << "nothing of this channel has ended";
    EXPECT_LT(ended, static_cast<int>(next - first)) << "everything of this channel has ended";
  }
  EXPECT_EQ(next, guide.programmes.size()) << "programmes of undeclared channels";
  // Across the channels both ways of writing an offset must appear, with a colon as in +02:00 and
  // without one as in +0200.
  EXPECT_TRUE(std::any_of(zoneForms.begin(), zoneForms.end(),
                          [](const std::string& z) { return z.find(':') != std::string::npos; }));
  EXPECT_TRUE(std::any_of(zoneForms.begin(), zoneForms.end(),
                          [](const std::string& z) { return z.find(':') == std::string::npos; }));
}

// --programmes N: every channel has exactly N contiguous programmes, the first on air at now, so
// that a load at now keeps all of them.
TEST_F(GuideGeneratorTest, CountedProgrammesOpenOnAirAtNow) {
  for (const int count : {1, 3}) {
    SCOPED_TRACE(count);
    const ParsedGuide guide =
        generated("--channels 30 --days 2 --programmes " + std::to_string(count));
    ASSERT_EQ(guide.channels.size(), 30u);
    ASSERT_EQ(guide.programmes.size(), 30u * static_cast<size_t>(count));
    for (size_t c = 0; c < guide.channels.size(); ++c) {
      SCOPED_TRACE(guide.channels[c].id);
      // Programmes are grouped by channel with a fixed count, so the groups start at multiples of
      // it: with a count of 3, channel 2 starts at index 6. The size assertion above keeps these
      // indexes in range.
      const size_t first = c * static_cast<size_t>(count);
      const int64_t opens = seconds(guide.programmes[first].start);
      EXPECT_LE(opens, kNow);
      // The opening lies at most 15 minutes before now and the first stop is after now, so the
      // first programme is on air.
      EXPECT_GE(opens, kNow - 15 * kMinute);
      EXPECT_GT(seconds(guide.programmes[first].stop), kNow);
      for (size_t i = first; i < first + static_cast<size_t>(count); ++i) {
        EXPECT_EQ(guide.programmes[i].channel, guide.channels[c].id);
        if (i > first) {
          // This compares the texts, so the zone and its spelling must agree as well as the
          // moment.
          EXPECT_EQ(guide.programmes[i].start, guide.programmes[i - 1].stop);
        }
      }
    }
  }
}

// One set of generator options and what the resulting guide must look like. The options are added
// to those for 80 channels and one day.
struct ContentCase {
  const char* name;
  const char* args;
  std::function<void(const ParsedGuide&)> check;
};

template <typename Range, typename Pred>
size_t countIf(const Range& range, Pred pred) {
  return static_cast<size_t>(std::count_if(range.begin(), range.end(), pred));
}

TEST_F(GuideGeneratorTest, ContentFollowsTheAskedShares) {
  auto asciiName = [](const ParsedChannel& c) { return isAscii(c.name); };
  auto hasIcon = [](const ParsedChannel& c) { return c.icon.has_value(); };
  auto hasDesc = [](const ParsedProgramme& p) { return p.desc.has_value(); };
  // The lambdas refer to the helpers above by reference, which holds because they are called
  // before this function returns. The "zero mean" case expects descriptions to be absent
  // altogether, not present and empty.
  const ContentCase cases[] = {
      {"mixed", "--non-ascii 0.5 --icons 0.5 --decomposed 0.5",
       [&](const ParsedGuide& g) {
         // A share of 0.5 over 80 channels aims at 40; the bounds of 20 and 60 leave wide room for
         // chance while still ruling out a share that is ignored.
         const size_t ascii = countIf(g.channels, asciiName);
         EXPECT_GT(ascii, 20u);
         EXPECT_LT(ascii, 60u);
         const size_t icons = countIf(g.channels, hasIcon);
         EXPECT_GT(icons, 20u);
         EXPECT_LT(icons, 60u);
         EXPECT_GT(countIf(g.channels, [](auto& c) { return hasCombiningMark(c.name); }), 0u);
         EXPECT_GT(countIf(g.channels, [](auto& c) { return hasPrecomposedLatin(c.name); }), 0u);
         // Escaped specials come back as themselves.
         auto has = [](char ch) {
           return [ch](const ParsedProgramme& p) {
             return p.title.find(ch) != std::string::npos ||
                    p.desc.value_or("").find(ch) != std::string::npos;
           };
         };
         EXPECT_GT(countIf(g.programmes, has('&')), 0u);
         EXPECT_GT(countIf(g.programmes, has('<')), 0u);
         // Without --desc-missing some programmes lack a description, but fewer than about one in
         // ten.
         const size_t withDesc = countIf(g.programmes, hasDesc);
         EXPECT_LT(withDesc, g.programmes.size());
         EXPECT_GT(withDesc, g.programmes.size() * 9 / 10);
       }},
      {"all ASCII", "--non-ascii 0",
       [&](const ParsedGuide& g) {
         EXPECT_EQ(countIf(g.channels, asciiName), g.channels.size());
         EXPECT_EQ(countIf(g.programmes, [](auto& p) { return isAscii(p.title); }),
                   g.programmes.size());
       }},
      {"none ASCII, all decomposed", "--non-ascii 1 --decomposed 1",
       [&](const ParsedGuide& g) {
         EXPECT_EQ(countIf(g.channels, asciiName), 0u);
         EXPECT_GT(countIf(g.channels, [](auto& c) { return hasCombiningMark(c.name); }), 0u);
         // A decomposed letter is a base letter followed by a mark, so the C3 byte must be gone
         // from the names, and from the ids as well.
         EXPECT_EQ(countIf(g.channels, [](auto& c) { return hasPrecomposedLatin(c.name); }), 0u);
         EXPECT_EQ(countIf(g.channels, [](auto& c) { return hasPrecomposedLatin(c.id); }), 0u);
       }},
      {"none decomposed", "--non-ascii 1 --decomposed 0",
       [&](const ParsedGuide& g) {
         EXPECT_EQ(countIf(g.channels, [](auto& c) { return hasCombiningMark(c.name); }), 0u);
         EXPECT_GT(countIf(g.channels, [](auto& c) { return hasPrecomposedLatin(c.name); }), 0u);
       }},
      {"no icons", "--icons 0",
       [&](const ParsedGuide& g) { EXPECT_EQ(countIf(g.channels, hasIcon), 0u); }},
      {"all icons", "--icons 1",
       [&](const ParsedGuide& g) { EXPECT_EQ(countIf(g.channels, hasIcon), g.channels.size()); }},
      {"no descriptions", "--desc-missing 1",
       [&](const ParsedGuide& g) { EXPECT_EQ(countIf(g.programmes, hasDesc), 0u); }},
      {"zero mean", "--desc-mean 0",
       [&](const ParsedGuide& g) { EXPECT_EQ(countIf(g.programmes, hasDesc), 0u); }},
      {"long descriptions", "--non-ascii 0 --desc-mean 800 --desc-missing 0",
       [&](const ParsedGuide& g) {
         // size() counts bytes, which equal characters only for ASCII text. A missing description
         // would add zero and pull the mean down. The accepted range is 720 to 960 bytes.
         size_t total = 0;
         for (const auto& p : g.programmes) total += p.desc.value_or("").size();
         const double mean = static_cast<double>(total) / static_cast<double>(g.programmes.size());
         EXPECT_GT(mean, 0.9 * 800);
         EXPECT_LT(mean, 1.2 * 800);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedGuide guide = generated(std::string("--channels 80 --days 1 ") + c.args);
    // These assertions keep the checks from passing on an empty guide, where a count of zero would
    // satisfy several of them, and keep the mean from dividing by zero.
    ASSERT_EQ(guide.channels.size(), 80u);
    ASSERT_FALSE(guide.programmes.empty());
    c.check(guide);
  }
}

// With --repeat-shows a channel airs one day's schedule every day: the same start times of day,
// mostly the same titles in them, and descriptions that recur unless an airing has a fresh one.
TEST_F(GuideGeneratorTest, RepeatedShowsRecurDailyWithTheirTexts) {
  struct Case {
    const char* args;
    double sameTitleAtLeast, sameTitleAtMost;        // of airings, the title of the day before's
    double repeatedDescAtLeast, repeatedDescAtMost;  // of descriptions, those met before
  };
  // Four identical days, each with distinct texts, would make three of four descriptions repeats,
  // a share of 0.75. The floor of 0.8 in the first case therefore also needs texts to recur within
  // a day or between channels. The empty arguments test the generator's defaults, whose shares lie
  // in between.
  const Case cases[] = {
      {"--slot-varied 0 --fresh-desc 0", 1.0, 1.0, 0.8, 1.0},
      {"", 0.45, 0.8, 0.3, 0.7},
      {"--slot-varied 0 --fresh-desc 1", 1.0, 1.0, 0.0, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ParsedGuide guide =
        generated(std::string("--channels 20 --days 4 --repeat-shows ") + c.args);
    ASSERT_EQ(guide.channels.size(), 20u);
    size_t compared = 0, sameTitle = 0, descs = 0, repeatedDescs = 0;
    std::map<std::string, std::string> titleAt;  // channel and start time of day -> title
    std::set<std::string> descsSeen;
    for (const ParsedProgramme& p : guide.programmes) {
      // Dropping the first eight characters removes the date: "20260609101320 +0000" becomes
      // "101320 +0000". The channel id in front keeps equal times on different channels apart.
      const std::string timeOfDay = p.channel + p.start.substr(8);
      // try_emplace leaves an existing entry alone, so on a repeat it still refers to the title
      // stored earlier.
      auto [it, first] = titleAt.try_emplace(timeOfDay, p.title);
      if (!first) {
        ++compared;
        sameTitle += it->second == p.title;
        // Storing the newer title makes the next comparison one with the previous airing, not with
        // the first day's.
        it->second = p.title;
      }
      if (p.desc) {
        ++descs;
        // insert() reports false for a text already in the set. The set spans all channels and
        // days, so a repeat need not come from the same slot.
        repeatedDescs += !descsSeen.insert(*p.desc).second;
      }
    }
    // Every slot after the first day comes back at the same time of day.
    EXPECT_GT(compared, guide.programmes.size() * 2 / 3);
    // If nothing had been compared this would be 0 / 0, and the resulting NaN fails both bounds
    // below.
    const double titleShare = static_cast<double>(sameTitle) / static_cast<double>(compared);
    EXPECT_GE(titleShare, c.sameTitleAtLeast);
    EXPECT_LE(titleShare, c.sameTitleAtMost);
    const double descShare = static_cast<double>(repeatedDescs) / static_cast<double>(descs);
    EXPECT_GE(descShare, c.repeatedDescAtLeast);
    EXPECT_LE(descShare, c.repeatedDescAtMost);
  }
}

TEST_F(GuideGeneratorTest, SameSeedGivesSameBytes) {
  const std::string args = "--channels 30 --days 2 --non-ascii 0.5 --seed ";
  ASSERT_EQ(generate(args + "11", "a.xml").exitCode, 0);
  ASSERT_EQ(generate(args + "11", "b.xml").exitCode, 0);
  ASSERT_EQ(generate(args + "12", "c.xml").exitCode, 0);
  const std::string a = readFile(scratch_.path("a.xml"));
  // Two empty or nearly empty files would also be equal, so a minimum size is required first.
  EXPECT_GT(a.size(), 10'000u);
  // Comparing inside EXPECT_TRUE reports only true or false; EXPECT_EQ would print both guides in
  // full on a failure.
  EXPECT_TRUE(a == readFile(scratch_.path("b.xml")));
  EXPECT_FALSE(a == readFile(scratch_.path("c.xml")));
}

TEST_F(GuideGeneratorTest, InterleavingMovesElementsButKeepsThem) {
  const std::string args = "--channels 25 --days 1 --non-ascii 0.5 --icons 0.5";
  const ParsedGuide grouped = generated(args, "grouped.xml");
  const ParsedGuide interleaved = generated(args + " --interleave", "interleaved.xml");
  // The parsed lists must be equal, order included, so interleaving may change only how channels
  // and programmes alternate.
  EXPECT_EQ(interleaved.channels, grouped.channels);
  EXPECT_EQ(interleaved.programmes, grouped.programmes);

  // Builds the expected sequence from the grouped guide: two channels with 2 and 3 programmes give
  // "cppcppp", where the grouped file has "ccppppp".
  std::string expectedOrder;
  for (const auto& c : grouped.channels) {
    expectedOrder += 'c';
    expectedOrder += std::string(
        countIf(grouped.programmes, [&](const ParsedProgramme& p) { return p.channel == c.id; }),
        'p');
  }
  EXPECT_EQ(interleaved.order, expectedOrder);
}

TEST_F(GuideGeneratorTest, CompressedOutputsHoldThePlainBytes) {
  const std::string args = "--seed 5 --channels 30 --days 2 --non-ascii 0.5";
  ASSERT_EQ(generate(args, "guide.xml").exitCode, 0);
  const std::string plain = readFile(scratch_.path("guide.xml"));

  struct Case {
    const char* file;
    const char* extraArgs;
    const char* decompress;  // empty: compare the file itself
  };
  // The file name's ending decides the compression unless --compress is given, which wins even
  // against the ending, as "forced.gz" with none shows.
  const Case cases[] = {
      {"guide.xml.gz", "", "gzip -dc"},
      {"guide.xml.xz", "", "xz -dc"},
      {"guide.xml.gz.2", "", ""},  // any other name stays plain
      {"forced.bin", "--compress gzip --level 1", "gzip -dc"},
      {"forced.dat", "--compress xz --level 0", "xz -dc"},
      {"forced.gz", "--compress none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ToolRun run = generate(args + " " + c.extraArgs, c.file);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The string_view compares the text; comparing the const char* directly would compare
    // addresses.
    if (std::string_view(c.decompress).empty()) {
      EXPECT_TRUE(readFile(scratch_.path(c.file)) == plain);
      continue;
    }
    // The file itself must differ from the plain guide, which shows that it was really compressed.
    EXPECT_FALSE(readFile(scratch_.path(c.file)) == plain);
    const ToolRun unpacked =
        runTool(words(c.decompress) + Command{scratch_.path(c.file)}, scratch_);
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    // The size check comes first because it prints two short numbers, while the content check says
    // only that the bytes differ.
    EXPECT_EQ(unpacked.out.size(), plain.size());
    EXPECT_TRUE(unpacked.out == plain);
  }
  // Compressed output is as repeatable as plain output.
  ASSERT_EQ(generate(args, "again.xml.xz").exitCode, 0);
  // guide.xml.xz is still there from the loop above. The two files have different names, so the
  // name must not influence the bytes.
  EXPECT_TRUE(readFile(scratch_.path("again.xml.xz")) == readFile(scratch_.path("guide.xml.xz")));
}

TEST_F(GuideGeneratorTest, PresetsSetChannelsAndDaysAndLaterOptionsWin) {
  const ParsedGuide small = generated("--size small", "small.xml");
  EXPECT_EQ(small.channels.size(), 200u);
  ASSERT_FALSE(small.programmes.empty());
  // The preset comes first and --channels after it, so only the channel count is replaced and the
  // days of the preset remain.
  const ParsedGuide narrowed = generated("--size medium --channels 3", "narrowed.xml");
  ASSERT_EQ(narrowed.channels.size(), 3u);

  // Days show as each channel's coverage: 3 for small, 7 for medium.
  auto coveredDays = [](const ParsedGuide& g) {
    // Looks at the first channel only, since coverage is the same length for each. Starting first
    // at the largest value and last at zero lets any programme replace them.
    const auto& id = g.channels.front().id;
    int64_t first = INT64_MAX, last = 0;
    for (const auto& p : g.programmes) {
      if (p.channel != id) continue;
      first = std::min(first, seconds(p.start));
      last = std::max(last, seconds(p.start));
    }
    return (last - first) / kDay;  // the last programme starts within the final day
  };
  // The results are one less than the days covered because the division rounds down: with 3 days
  // the last start is more than 2 but less than 3 days after the first.
  EXPECT_EQ(coveredDays(small), 2);
  EXPECT_EQ(coveredDays(narrowed), 6);
}

TEST_F(GuideGeneratorTest, RejectsBadOptionsWithoutWritingAFile) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"--channels 0", "invalid value for --channels: '0'"},
      {"--days 2x", "invalid value for --days: '2x'"},
      {"--non-ascii 1.5", "invalid value for --non-ascii: '1.5'"},
      {"--now yesterday", "invalid value for --now: 'yesterday'"},
      {"--size huge", "unknown size 'huge'"},
      {"--compress zip", "invalid value for --compress: 'zip'"},
      {"--level 10", "invalid value for --level: '10'"},
      {"--frobnicate", "unknown option '--frobnicate'"},
      {"--seed", "missing value for --seed"},
      {"--programmes 0", "invalid value for --programmes: '0'"},
      {"--programmes 1 --repeat-shows", "--programmes and --repeat-shows do not go together"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string file = scratch_.path("rejected.xml");
    // The output option stands before the case's arguments, so "--seed" really is last and has no
    // value after it. Calling the tool directly also leaves out the --now that generate() would
    // add.
    const ToolRun run = runTool(Command{kGenerator, "-o", file} + words(c.args), scratch_);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
    // Options are checked before the output is opened, so a refused command line leaves no file
    // behind.
    EXPECT_FALSE(fileExists(file));
  }
  const ToolRun noOutput = runTool({kGenerator, "--channels", "2"}, scratch_);
  EXPECT_EQ(noOutput.exitCode, 2);
  EXPECT_NE(noOutput.err.find("no output file"), std::string::npos) << noOutput.err;
}

TEST_F(GuideGeneratorTest, WriteFailuresExitWithTheReasonAndLeaveNoPartialGuide) {
  // A path that cannot be opened is a failure at run time with exit code 1, not a usage error with
  // 2.
  const ToolRun missingDir = generate("--channels 2", "no-such-dir/guide.xml");
  EXPECT_EQ(missingDir.exitCode, 1);
  EXPECT_NE(missingDir.err.find("cannot open " + scratch_.path("no-such-dir/guide.xml") +
                                ": No such file or directory"),
            std::string::npos)
      << missingDir.err;

  // A file size limit makes a write fail part way (the limit's signal is ignored, so the write
  // reports EFBIG); the partial guide is removed.
  for (const char* file : {"limited.xml", "limited.xml.gz"}) {
    SCOPED_TRACE(file);
    const std::string path = scratch_.path(file);
    // The limit is 65,536 bytes, and 200 channels over three days must exceed it even when
    // compressed; otherwise the write would succeed and the expected error would not appear.
    const ToolRun limited = runTool(
        {kGenerator, "--channels", "200", "--days", "3", "--now", std::to_string(kNow), "-o", path},
        scratch_, {.fileSizeBytes = 64 * 1024});
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_NE(limited.err.find("cannot write " + path + ": File too large"), std::string::npos)
        << limited.err;
    EXPECT_FALSE(fileExists(path));
  }

  // A device is written to but never removed; reached through a link, so a fault here could
  // only ever remove the link.
  if (fileExists("/dev/full")) {
    // Every write to /dev/full fails for lack of space. Systems without that device skip this
    // part.
    const std::string link = scratch_.path("full.xml");
    std::filesystem::create_symlink("/dev/full", link);
    const ToolRun full = runTool({kGenerator, "--channels", "200", "-o", link}, scratch_);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("cannot write " + link + ": No space left on device"),
              std::string::npos)
        << full.err;
    // is_symlink looks at the link itself without following it, so this shows that the output path
    // was not deleted after the failed write.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
}

}  // namespace
}  // namespace quillmoor::bench::testing
