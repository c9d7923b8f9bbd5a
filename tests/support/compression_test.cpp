// The compression helpers must produce what the standard decoders read back.
#include "tests/support/compression.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <string>

#include "tests/support/generated_body.h"

namespace quillmoor::testing {
namespace {

// windowBits 15 + 32 reads both the zlib and the gzip format.
std::string inflateAll(const std::string& compressed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 32), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string output;
  int result = Z_OK;
  char buffer[65536];
  // Each turn empties the buffer into the output. Damaged or cut-off input ends the loop with
  // another code than Z_STREAM_END, and the check below then fails.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    output.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  // Nothing may be left over after the end of the stream.
  EXPECT_EQ(stream.avail_in, 0u);
  inflateEnd(&stream);
  return output;
}

std::string unxz(const std::string& compressed) {
  lzma_stream stream = LZMA_STREAM_INIT;
  // UINT64_MAX sets no limit on the decoder's memory.
  EXPECT_EQ(lzma_stream_decoder(&stream, UINT64_MAX, 0), LZMA_OK);
  stream.next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  stream.avail_in = compressed.size();
  std::string output;
  lzma_ret result = LZMA_OK;
  uint8_t buffer[65536];
  while (result == LZMA_OK) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    // The whole input is there from the start, so LZMA_FINISH is right on every turn.
    result = lzma_code(&stream, LZMA_FINISH);
    output.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(result, LZMA_STREAM_END);
  lzma_end(&stream);
  return output;
}

TEST(Compression, WholeTextsRoundTrip) {
  // Covers empty input, a short text and one larger than the 65,536-byte buffers: 300,000 bytes
  // take at least five turns of the decoding loop.
  for (const std::string& text : {std::string(), std::string("<tv/>"), std::string(300000, 'x')}) {
    SCOPED_TRACE(text.size());
    std::string gzip = gzipCompress(text);
    ASSERT_GE(gzip.size(), 2u);
    EXPECT_EQ(gzip.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(inflateAll(gzip), text);
    EXPECT_EQ(inflateAll(deflateCompress(text)), text);
    std::string xz = xzCompress(text);
    // The literal is split because "\xfd7" would read the 7 as part of the hex escape. The closing
    // NUL is added as a std::string, since a plain literal would end before it.
    EXPECT_EQ(xz.substr(0, 6),
              "\xfd"
              "7zXZ" +
                  std::string(1, '\0'));
    EXPECT_EQ(unxz(xz), text);
  }
}

TEST(Compression, GeneratedBodiesCompressWhileProduced) {
  // The plain body comes to 4 + 100,000 * 12 + 5 = 1,200,009 bytes.
  GeneratedBody plain = repeatedBody("<tv>", "<programme/>", 100000, "</tv>");
  GeneratedBody gzip = gzipCompress(plain);
  GeneratedBody xz = xzCompress(plain);
  EXPECT_FALSE(gzip.size.has_value());
  // `plain` was passed by value above, so it can still be collected here for comparison.
  const std::string expected = collect(plain);
  EXPECT_EQ(inflateAll(collect(gzip)), expected);
  EXPECT_EQ(unxz(collect(xz)), expected);
  // Each use starts afresh.
  EXPECT_EQ(inflateAll(collect(gzip)), expected);
}

TEST(GeneratedBody, RepeatedBodyHasItsDeclaredShape) {
  // The edge cases are no units at all, which leaves "<tv></tv>", and an empty unit, which must
  // give the same text however often it is repeated.
  struct Case {
    uint64_t count;
    std::string unit;
  } cases[] = {{0, "<p/>"}, {1, "<p/>"}, {50000, "<p/>"}, {1000, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    GeneratedBody body = repeatedBody("<tv>", c.unit, c.count, "</tv>");
    std::string whole = collect(body);
    std::string expected = "<tv>";
    for (uint64_t i = 0; i < c.count; ++i) expected += c.unit;
    expected += "</tv>";
    EXPECT_EQ(whole, expected);
    // The size declared beforehand must equal the number of bytes really produced.
    EXPECT_EQ(body.size, whole.size());
  }
}

}  // namespace
}  // namespace quillmoor::testing
