// Every real guide of the shared sample corpus, read from where it lies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "guide_test_kit.h"
#include "platform/net/url.h"
#include "read_equivalence.h"

namespace quillmoor::guide {
namespace {

namespace fs = std::filesystem;
using testkit::at;
using testkit::GuideProbe;

// The path is made absolute first because a file URL carries a full path, while
// QUILLMOOR_SAMPLES_DIR may have been given relative to the working directory.
std::string fileUrl(const fs::path& path) {
  return fileUrlFromPath(fs::absolute(path));
}

// Why a sample test does not run: the corpus is not where the build was told to look.
std::string noCorpus(const fs::path& missing) {
  return "no sample corpus at " + missing.string() +
         " (point the CMake cache variable QUILLMOOR_SAMPLES_DIR at its folder)";
}

// Answers an empty list when the root is missing, which the two tests that walk the corpus turn
// into a skip. The existence check has to come first, since constructing the directory iterator on
// a missing folder throws.
std::vector<fs::path> samples() {
  std::vector<fs::path> files;
  const fs::path root(QUILLMOOR_SAMPLES_DIR);
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Only the file name is compared, so an INDEX.md is left out at any depth.
    if (entry.is_regular_file() && entry.path().filename() != "INDEX.md")
      files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes each run visit the files, and report
  // failures, in the same sequence.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(SampleGuides, EveryFileLoadsOrFailsToReadWithoutCrashing) {
  auto files = samples();
  if (files.empty()) GTEST_SKIP() << noCorpus(QUILLMOOR_SAMPLES_DIR);
  // Stored channel counts with every programme still to come (clock at the epoch): the channels
  // the index lists, less duplicate ids and channels without programmes.
  const std::map<std::string, int64_t> stored = {
      {"5iClub-CN.EPG/epg.xml.gz", 132 - 8},
      {"Bhaveshpetkar3-jio_tv-m3u/epg.xml.gz", 1038},
      {"BTuguldur-epgmn/weekly_epg_updated.xml", 36 - 1},
      {"Brock92-ClubberTV-EPG/Clubber_tv.xml", 1},
      {"Brock92-ClubberTV-EPG/Clubber_tv.xml.gz", 1},
      {"CielWhitefox-rakuten-fi-epg/epg.xml", 141},
      {"DamianFlynn-Freeview-EPG/epg.xml", 9 - 1},
      {"Ghostvli-zte-epg-public/epg.xml.gz", 175 - 58},
      {"crakjie-TvProgramme/xmltv.xml", 21 - 5},
      {"enburger-TPTV/xmltv.xml.gz", 85 - 6},
      {"iptv-org-epg/@0f5f65657f/guides/ru/guide.xml", 2},
      {"decovn-Viet-Simpletv/xmltv.xml", 264},
  };
  // Keyed like the table above, by path relative to the corpus root. Each value must equal the
  // outcome's whole second line, so a change of wording or position breaks the match.
  const std::map<std::string, std::string> failures = {
      {"Diljan707-jiotv-playlist/epg.xml", "syntax error at line 1, column 0"},
      {"freearhey-epg-parser/test/data/empty.xml", "no element found at line 1, column 0"},
      {"decovn-Viet-Simpletv/@d862ee9655/xmltv.xml", "mismatched tag at line 574, column 50"},
      {"ektotv-xmltv/tests/fixtures/broken.xml", "mismatched tag at line 9, column 4"},
      {"ektotv-xmltv/tests/fixtures/channel-only.xml", "the tv element has no programme child"},
      {"iptv-org-epg/sites/hoy.tv/__data__/content.xml",
       "the root element is \"ProgramGuide\", not \"tv\""},
      {"XMLTV-xmltv/t/data/empty.xml", "the tv element has no channel child"},
  };
  // Count the table rows that met their file. Without them, a row whose file was moved or renamed
  // would match nothing in the loop and its expectation would silently go unchecked.
  size_t checkedStored = 0, checkedFailures = 0;
  for (const fs::path& file : files) {
    const std::string name = fs::relative(file, QUILLMOOR_SAMPLES_DIR).string();
    SCOPED_TRACE(name);
    // Each file gets a probe of its own, so no count or line carries over from the file before.
    GuideProbe probe(at("19700101000000 +0000"));
    auto outcome = probe.load(fileUrl(file));
    ASSERT_TRUE(outcome.stored() || outcome.readFailed()) << "a readable file must be answered";
    if (auto it = stored.find(name); it != stored.end()) {
      EXPECT_TRUE(outcome.stored());
      EXPECT_EQ(outcome.count, it->second);
      ++checkedStored;
    }
    if (auto it = failures.find(name); it != failures.end()) {
      EXPECT_TRUE(outcome.readFailed());
      // Asserted rather than expected, because the next line indexes the second element.
      ASSERT_EQ(outcome.lines.size(), 2u);
      EXPECT_EQ(outcome.lines[1], it->second);
      ++checkedFailures;
    }
    // Holds for failing files outside the table too: a failed read reports no channels.
    if (outcome.readFailed()) {
      EXPECT_EQ(outcome.count, 0);
    }
  }
  EXPECT_EQ(checkedStored, stored.size());
  EXPECT_EQ(checkedFailures, failures.size());
}

// Read in small pieces by three parsers, every sample gives exactly what one parser gives: the
// same entries, or the same failure at the same place.
TEST(SampleGuides, EverySampleReadsInPiecesAsInOne) {
  auto files = samples();
  if (files.empty()) GTEST_SKIP() << noCorpus(QUILLMOOR_SAMPLES_DIR);
  ParallelReadOptions options;
  options.parsers = 3;
  options.pieceBytes = 16 * 1024;
  const Instant now = at("19700101000000 +0000");
  for (const fs::path& file : files) {
    SCOPED_TRACE(fs::relative(file, QUILLMOOR_SAMPLES_DIR).string());
    // Opened as binary and read as it lies, so a .gz sample reaches both readers still compressed.
    std::ifstream in(file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto sequential = testkit::readSequentially(body, now, options.xmlBlockSize);
    // The 64 KiB here is the size of each feed, separate from the 16 KiB pieces set above: a 150
    // KiB file arrives as 64, 64 and 22 KiB.
    const auto parallel = testkit::readInPieces(body, now, options, 64 * 1024);
    // Equality covers the error and the entries only; the sequential result leaves its figures
    // empty.
    EXPECT_EQ(parallel, sequential)
        << "parallel: " << parallel.describe() << "\nsequential: " << sequential.describe();
    // Since the sequential read has no figures to compare with, the three-parser figures are held
    // against the same reader running a single parser.
    ParallelReadOptions one = options;
    one.parsers = 1;
    EXPECT_EQ(parallel.figures, testkit::readInPieces(body, now, one, 64 * 1024).figures);
  }
}

TEST(SampleGuides, GzipAndPlainCopiesOfOneGuideStoreTheSame) {
  const fs::path root(QUILLMOOR_SAMPLES_DIR);
  const fs::path plain = root / "Brock92-ClubberTV-EPG/Clubber_tv.xml";
  if (!fs::exists(plain)) GTEST_SKIP() << noCorpus(plain);
  // Two probes with the same clock, so the copies are loaded independently and only the
  // compression differs.
  GuideProbe a(at("20250628000000 +0000")), b(at("20250628000000 +0000"));
  ASSERT_TRUE(a.load(fileUrl(plain)).stored());
  ASSERT_TRUE(b.load(fileUrl(root / "Brock92-ClubberTV-EPG/Clubber_tv.xml.gz")).stored());
  EXPECT_EQ(a.channel("ClubberTV.ie"), b.channel("ClubberTV.ie"));
  // Zone-less times with a trailing space are read as UTC: 00:58:20 is on air at 01:00.
  GuideProbe c(at("20250628010000 +0000"));
  ASSERT_TRUE(c.load(fileUrl(plain)).stored());
  // The expected text keeps its trailing space: the start is compared as the guide wrote it, not
  // in a normalised form.
  EXPECT_EQ(c.current("ClubberTV.ie").find("start")->asString(), "20250628005820 ");
}

}  // namespace
}  // namespace quillmoor::guide
