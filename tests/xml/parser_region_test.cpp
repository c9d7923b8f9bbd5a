// An expat parser's own region: blocks keep their bytes however they grow or move, what the
// region cannot hold comes from the heap, and a parser reads the same from a region of any size
// as from the heap.
#include "platform/xml/internal/parser_region.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace quillmoor::xml::internal {
namespace {

bool filledWith(const void* block, size_t bytes, char c) {
  const char* at = static_cast<const char*>(block);
  for (size_t i = 0; i < bytes; ++i) {
    if (at[i] != c) return false;
  }
  return true;
}

TEST(ParserRegionTest, BlocksKeepTheirBytesWhereverTheyGrowAndSpillToTheHeapWhenFull) {
  ParserRegion region(64 * 1024);
  void* a = region.allocate(100);
  void* b = region.allocate(3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  if (region.usedBytes() == 0) {
    region.release(b);
    region.release(a);
    GTEST_SKIP() << "this build takes every block from the heap";
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  std::memset(a, 'a', 100);
  std::memset(b, 'b', 3);
  const size_t withBoth = region.usedBytes();

  // The last block grows in place; one before it moves, keeping its bytes.
  EXPECT_EQ(region.reallocate(b, 1000), b);
  EXPECT_TRUE(filledWith(b, 3, 'b'));
  void* grown = region.reallocate(a, 5000);
  ASSERT_NE(grown, a);
  EXPECT_TRUE(filledWith(grown, 100, 'a'));
  EXPECT_TRUE(filledWith(b, 3, 'b'));

  // A block too big for what is left comes from the heap, and keeps its bytes as it grows.
  std::memset(grown, 'g', 5000);
  void* big = region.reallocate(grown, 100 * 1024);
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(filledWith(big, 5000, 'g'));
  big = region.reallocate(big, 200 * 1024);
  EXPECT_TRUE(filledWith(big, 5000, 'g'));
  region.release(big);

  // The last block freed gives its room back.
  void* c = region.allocate(40);
  const size_t withC = region.usedBytes();
  region.release(c);
  EXPECT_LT(region.usedBytes(), withC);
  EXPECT_GT(region.usedBytes(), withBoth);  // the room `a` left before `b` grew is not reused
  region.release(b);
}

// A thread that keeps its region hands it to its next parser, bytes and all, and gives it back
// when told: mapping and unmapping a region for every piece is what keeping it saves.
TEST(ParserRegionTest, AThreadThatKeepsItsRegionReusesItUntilItReleasesIt) {
  std::thread([] {
    ParserRegion::keepOnThisThread();
    void* first = nullptr;
    {
      ParserRegion region;
      first = region.allocate(64);
      if (region.usedBytes() == 0) {
        region.release(first);
        return;  // this build takes every block from the heap: nothing is mapped to keep
      }
      std::memset(first, 'k', 64);
    }
    {
      ParserRegion region;
      void* again = region.allocate(64);
      EXPECT_EQ(again, first);  // the same pages, already in memory
      EXPECT_EQ(region.usedBytes(), size_t{64} + 16);
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    void* pageStart = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(first) &
                                              ~static_cast<uintptr_t>(page - 1));
    unsigned char resident = 0;
    EXPECT_EQ(::mincore(pageStart, static_cast<size_t>(page), &resident), 0);
    ParserRegion::releaseKeptOnThisThread();
    errno = 0;
    EXPECT_EQ(::mincore(pageStart, static_cast<size_t>(page), &resident), -1);
    EXPECT_EQ(errno, ENOMEM) << "the kept region is unmapped";
  }).join();
}

// Counts the elements and sums the text a parser reads.
struct Reading {
  int elements = 0;
  std::string text;
};

Reading readWith(ParserRegion* region, const std::string& document) {
  ParserRegion::Use use(region);
  Reading reading;
  XML_Parser parser = XML_ParserCreate_MM(nullptr, ParserRegion::suite(), nullptr);
  XML_SetUserData(parser, &reading);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char*, const XML_Char**) {
        ++static_cast<Reading*>(data)->elements;
      },
      nullptr);
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int n) {
    static_cast<Reading*>(data)->text.append(s, static_cast<size_t>(n));
  });
  // In blocks, so that expat's buffer grows and moves as it holds a long text.
  for (size_t at = 0; at < document.size(); at += 4096) {
    const std::string block = document.substr(at, 4096);
    EXPECT_EQ(XML_Parse(parser, block.data(), static_cast<int>(block.size()), XML_FALSE),
              XML_STATUS_OK);
  }
  EXPECT_EQ(XML_Parse(parser, "", 0, XML_TRUE), XML_STATUS_OK);
  XML_ParserFree(parser);
  return reading;
}

TEST(ParserRegionTest, AParserReadsTheSameFromARegionOfAnySizeAsFromTheHeap) {
  std::string document = "<tv>";
  for (int i = 0; i < 300; ++i)
    document +=
        "<e" + std::to_string(i) + " a='" + std::to_string(i) + "'>x</e" + std::to_string(i) + ">";
  document += "<long>" + std::string(300 * 1024, 'y') + "</long></tv>";
  const Reading onHeap = readWith(nullptr, document);
  EXPECT_EQ(onHeap.elements, 302);
  for (size_t bytes : {size_t{4096}, size_t{64 * 1024}, ParserRegion::kRegionBytes}) {
    ParserRegion region(bytes);
    const Reading inRegion = readWith(&region, document);
    EXPECT_EQ(inRegion.elements, onHeap.elements) << bytes;
    EXPECT_EQ(inRegion.text, onHeap.text) << bytes;
  }
}

}  // namespace
}  // namespace quillmoor::xml::internal
