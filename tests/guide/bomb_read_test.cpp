// Small gzip bodies that inflate to far more than the load may hold, read by the load's body
// reader with a memory account: each ends as the budget's failure or the token limit's, whatever
// it would inflate to, and once the reader is gone (the load drops it as soon as it has finished)
// the account holds nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "guide/loading/guide_body_reader.h"
#include "guide/loading/memory_budget.h"
#include "read_equivalence.h"
#include "tests/support/bomb_body.h"
#include "tests/support/compression.h"

namespace quillmoor::guide {
namespace {

using quillmoor::testing::BombShape;

const Instant kNow = Instant(std::chrono::seconds(1735732800));  // 2025-01-01 12:00:00 UTC
constexpr uint64_t kMiB = 1 << 20;

struct Read {
  std::string error;
  uint64_t heldAfter = 0;  // once the reader is gone
  uint64_t peak = 0;
};

// Read as a load reads: in transfer-sized chunks, three parsers, the account's pieces.
Read readWithBudget(const std::string& body, uint64_t budget, uint64_t tokenLimit) {
  MemoryAccount memory(budget);
  Read result;
  {
    ParallelReadOptions options;
    options.parsers = 3;
    options.memory = &memory;
    options.maxTokenBytes = tokenLimit;
    options.pieceBytes = budget / 64;
    GuideBodyReader reader(kNow, options);
    constexpr size_t kChunk = 16 * 1024;
    for (size_t at = 0; at < body.size(); at += kChunk) {
      if (!reader.feed(std::span(body).subspan(at, std::min(kChunk, body.size() - at)))) break;
    }
    const BodyRead read = reader.finish();
    if (read.failure()) result.error = *read.failure();
  }
  result.heldAfter = memory.held();
  result.peak = memory.peak();
  return result;
}

TEST(BombRead, EachShapeEndsAtTheBudgetOrTheTokenLimitAndGivesBackWhatItHeld) {
  const std::string overBudget = overBudgetText(4 * kMiB);
  struct Case {
    BombShape shape;
    uint64_t budget;
    uint64_t tokenLimit;
    std::string error;  // the start of the failure
  };
  const Case cases[] = {
      // A small budget, and the token limit it sets: what the load holds reaches the budget first,
      // but for a CDATA section, whose text expat hands on as it reads (it holds none of it).
      {BombShape::kDescription, 4 * kMiB, tokenLimitFor(4 * kMiB), overBudget},
      {BombShape::kProgrammes, 4 * kMiB, tokenLimitFor(4 * kMiB), overBudget},
      {BombShape::kComment, 4 * kMiB, tokenLimitFor(4 * kMiB), overBudget},
      {BombShape::kAttributeValue, 4 * kMiB, tokenLimitFor(4 * kMiB), overBudget},
      {BombShape::kProcessingInstruction, 4 * kMiB, tokenLimitFor(4 * kMiB), overBudget},
      {BombShape::kCdataSection, 4 * kMiB, tokenLimitFor(4 * kMiB),
       "a CDATA section longer than the limit of 4 MiB at line 4, column 96"},
      // A token limit well under the budget: the token is refused where it starts.
      {BombShape::kDescription, 16 * kMiB, kMiB,
       "a text longer than the limit of 1 MiB at line 4, column 96"},
      {BombShape::kComment, 16 * kMiB, kMiB,
       "a comment longer than the limit of 1 MiB at line 4, column 96"},
      {BombShape::kAttributeValue, 16 * kMiB, kMiB,
       "a start tag longer than the limit of 1 MiB at line 4, column 0"},
      {BombShape::kProcessingInstruction, 16 * kMiB, kMiB,
       "a processing instruction longer than the limit of 1 MiB at line 4, column 96"},
      {BombShape::kCdataSection, 16 * kMiB, kMiB,
       "a CDATA section longer than the limit of 1 MiB at line 4, column 96"},
      // Programmes hold no long token: the records fill the budget (equal programmes hold their
      // texts once, so 64 MiB of them hold about 13 MiB).
      {BombShape::kProgrammes, 8 * kMiB, kMiB, overBudgetText(8 * kMiB)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(testing::bombName(c.shape)) + " under " + memorySizeText(c.budget));
    // 64 MiB of XML in about 64 KiB of gzip.
    const std::string body =
        testing::collect(testing::gzipCompress(testing::bombBody(c.shape, 64 * kMiB)));
    ASSERT_LT(body.size(), 512 * 1024u);
    const Read read = readWithBudget(body, c.budget, c.tokenLimit);
    EXPECT_EQ(read.error.substr(0, c.error.size()), c.error) << read.error;
    EXPECT_EQ(read.heldAfter, 0u);
    // Reading stopped at once: the account never held much more than its budget.
    EXPECT_LT(read.peak, 2 * c.budget) << read.peak;
    // One sequential parser fails the same way at the limit.
    if (c.error.starts_with("a ")) {
      EXPECT_EQ(
          testkit::readSequentially(body, kNow, XmltvReader::kXmlBlockSize, c.tokenLimit).error,
          read.error);
    }
  }
}

// xz's dictionary is held by the load too (8 MiB at the default preset): a small guide needs a
// budget that holds it, and a gzip one does not.
TEST(BombRead, TheXzDictionaryCountsAgainstTheBudget) {
  const std::string guide = testing::collect(testing::bombBody(BombShape::kProgrammes, 64 * 1024));
  struct Case {
    const char* name;
    std::string body;
    uint64_t budget;
    bool read;
    uint64_t peakAtLeast;  // what the account held at its most
  };
  const Case cases[] = {
      {"xz under 4 MiB", testing::xzCompress(guide), 4 * kMiB, false, 4 * kMiB},
      {"xz under 64 MiB", testing::xzCompress(guide), 64 * kMiB, true, 8 * kMiB},
      {"gzip under 4 MiB", testing::gzipCompress(guide), 4 * kMiB, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = readWithBudget(c.body, c.budget, tokenLimitFor(c.budget));
    EXPECT_EQ(read.error, c.read ? "" : overBudgetText(c.budget));
    EXPECT_EQ(read.heldAfter, 0u);
    EXPECT_GE(read.peak, c.peakAtLeast);
  }
}

// Two failures in one read: the first one seen is reported. A budget spent once a compressed body
// was decoded as far as it came is the budget's failure, though the body then ends mid-stream; a
// body that cannot be decompressed fails as such, though the account is spent after it.
TEST(BombRead, TheFirstFailureSeenIsTheOneReported) {
  constexpr int kProgrammes = 200;
  std::string guide =
      "<?xml version=\"1.0\"?>\n<tv>\n<channel id=\"a\"><display-name>A</display-name></channel>\n";
  for (int i = 0; i < kProgrammes; ++i) {
    guide +=
        "<programme start=\"20990101000000 +0000\" stop=\"20990101010000 +0000\" "
        "channel=\"a\"><title>T</title></programme>\n";
  }
  guide += "</tv>\n";
  // Without their trailers (gzip's checksum and size, xz's stream footer) the bodies decode whole
  // and are cut short only at their end.
  std::string gzip = testing::gzipCompress(guide);
  gzip.resize(gzip.size() - 8);
  std::string xz = testing::xzCompress(guide);
  xz.resize(xz.size() - 12);
  // A gzip header, then a deflate block of the reserved type.
  const std::string damaged("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff\xff", 14);
  constexpr uint64_t kBudget = 64 * kMiB;
  struct Case {
    const char* name;
    const std::string& body;  // fed whole; once it was decoded, the account is spent
    std::string error;
    bool overBudget;
  };
  const Case cases[] = {
      {"gzip cut short after the budget", gzip, overBudgetText(kBudget), true},
      {"xz cut short after the budget", xz, overBudgetText(kBudget), true},
      {"damaged gzip before the budget", damaged, "the gzip data is damaged", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryAccount memory(kBudget);
    ParallelReadOptions options;
    options.memory = &memory;
    options.xmlBlockSize = 512;             // the parser holds back no more than its last block
    GuideBodyReader reader(kNow, options);  // one parser: it reads where the decoder runs
    reader.feed(std::span(c.body.data(), c.body.size()));
    // The decoder runs on its own thread: wait until it decoded what it can (a failsafe deadline
    // aside).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           (c.overBudget ? reader.programmesRead() < kProgrammes - 8
                         : reader.feed(std::span<const char>()))) {
      std::this_thread::yield();
    }
    memory.spend();
    const BodyRead read = reader.finish();
    ASSERT_NE(read.failure(), nullptr);
    EXPECT_EQ(read.failure()->substr(0, c.error.size()), c.error) << *read.failure();
    EXPECT_EQ(read.overBudget, c.overBudget);
  }
}

}  // namespace
}  // namespace quillmoor::guide
