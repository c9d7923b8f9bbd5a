// The body decoder against the reference libraries, zlib for gzip and liblzma's single-threaded
// decoder for xz, as the load read bodies with them before: every body they read decodes to the
// same bytes, fed in any pieces, and every body they refuse fails with the same message.
#include "platform/compression/body_decoder.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/compression.h"

namespace quillmoor::compression {
namespace {

using testing::gzipCompress;
using testing::xzCompress;
using testing::xzCompressInBlocks;

struct Decoded {
  std::string output;
  std::optional<std::string> error;
};

// The body fed in pieces of `piece` bytes (0: whole), as a load feeds it: its first bytes to a
// sniffer until they tell the format, then everything to the decoder made for it.
Decoded decode(const std::string& body, size_t piece) {
  Decoded decoded;
  auto sink = [&](std::span<const char> bytes) {
    decoded.output.append(bytes.data(), bytes.size());
    return true;
  };
  FormatSniffer sniffer;
  std::optional<BodyDecoder> decoder;
  bool fed = true;
  const size_t step = piece ? piece : std::max<size_t>(body.size(), 1);
  for (size_t at = 0; fed && at < body.size(); at += step) {
    const auto bytes = std::span<const char>(body).subspan(at, std::min(step, body.size() - at));
    if (decoder) {
      fed = decoder->feed(bytes);
    } else if (const Format told = sniffer.add(bytes); told != Format::kUndecided) {
      decoder.emplace(told, sink);
      fed = decoder->feed(sniffer.takeHead());
    }
  }
  if (!decoder) {
    decoder.emplace(sniffer.end(), sink);
    fed = decoder->feed(sniffer.takeHead());
  }
  if (fed) decoder->finish();
  decoded.error = decoder->error();
  return decoded;
}

// zlib reading concatenated gzip members in one piece: what it decodes, or how it fails, in the
// load's words.
Decoded zlibRead(const std::string& body) {
  Decoded read;
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::vector<char> out(64 * 1024);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    read.output.append(out.data(), out.size() - zs.avail_out);
    if (rc == Z_STREAM_END && zs.avail_in == 0) break;
    if (rc == Z_STREAM_END) {
      inflateReset(&zs);
    } else if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) {
      read.error = "the gzip data is cut short";
      break;
    } else if (rc != Z_OK) {
      read.error = std::string("the gzip data is damaged (") + zs.msg + ")";
      break;
    }
  }
  inflateEnd(&zs);
  return read;
}

// liblzma's single-threaded decoder in one piece, in the load's words.
Decoded lzmaRead(const std::string& body) {
  Decoded read;
  lzma_stream xs = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_decoder(&xs, UINT64_MAX, LZMA_CONCATENATED), LZMA_OK);
  std::vector<char> out(64 * 1024);
  xs.next_in = reinterpret_cast<const uint8_t*>(body.data());
  xs.avail_in = body.size();
  lzma_ret rc = LZMA_OK;
  while (rc == LZMA_OK) {
    xs.next_out = reinterpret_cast<uint8_t*>(out.data());
    xs.avail_out = out.size();
    rc = lzma_code(&xs, LZMA_FINISH);
    read.output.append(out.data(), out.size() - xs.avail_out);
  }
  lzma_end(&xs);
  if (rc == LZMA_BUF_ERROR) read.error = "the xz data is cut short";
  if (rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR) {
    read.error = "the xz data is damaged (code " + std::to_string(rc) + ")";
  }
  return read;
}

// A text long enough to span several output pieces and blocks, not too repetitive to compress.
std::string longText() {
  std::string text = "<tv>";
  for (int i = 0; i < 40000; ++i) {
    text += "<programme start='" + std::to_string(20260101000000LL + i * 3000LL) +
            " +0000' channel='c" + std::to_string(i % 97) + "'><title>T" +
            std::to_string(i * 7919) + "</title></programme>\n";
  }
  return text + "</tv>";
}

// The gzip member of `data` with a file name in its header (what the gzip tool writes).
std::string gzipWithName(const std::string& data) {
  std::string member = gzipCompress(data);
  member[3] |= 0x08;  // FNAME
  return member.substr(0, 10) + "guide.xml" + std::string(1, '\0') + member.substr(10);
}

struct Case {
  const char* what;
  std::string body;
  const char* error;  // nullptr: the body reads
  // Where ISA-L reports as one kind several faults that zlib tells apart: the decoder's words.
  const char* kind = nullptr;
};

// The case's body ends as the reference library reads it and as the case says, in any pieces.
void expectAsReference(const Case& c, const Decoded& reference) {
  SCOPED_TRACE(c.what);
  ASSERT_EQ(reference.error, c.error ? std::optional<std::string>(c.error) : std::nullopt)
      << "the reference library reads it otherwise";
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    const Decoded decoded = decode(c.body, piece);
    EXPECT_EQ(decoded.error, c.kind ? std::optional<std::string>(c.kind) : reference.error);
    if (!c.error) {
      EXPECT_TRUE(decoded.output == reference.output) << decoded.output.size() << " bytes decoded";
    }
  }
}

TEST(BodyDecoder, GzipBodiesEndAsZlibReadsThem) {
  const std::string text = longText();
  const std::string small = "<tv><channel id='a'/></tv>";
  const std::string gz = gzipCompress(text);
  std::string crc = gz;
  crc[crc.size() - 6] ^= 0x55;
  std::string length = gz;
  length[length.size() - 2] ^= 0x01;
  std::string method = gz;
  method[2] = 7;
  std::string flags = gz;
  flags[3] = 0x20;
  std::string blockType = gzipCompress(small);
  blockType[10] |= 0x06;  // the first block's type: 3, which no deflate stream has
  std::string inBlock = gz;
  for (size_t i = 0; i < 64; ++i) inBlock[gz.size() / 2 + i] ^= 0xa5;
  const Case cases[] = {
      {"one member", gz, nullptr},
      {"members one after another, one empty", gzipCompress(small) + gzipCompress("") + gz,
       nullptr},
      {"a header with a file name", gzipWithName(text), nullptr},
      {"a header only", gz.substr(0, 10), "the gzip data is cut short"},
      {"cut in the middle", gz.substr(0, gz.size() / 2), "the gzip data is cut short"},
      {"the trailer's last byte missing", gz.substr(0, gz.size() - 1),
       "the gzip data is cut short"},
      {"a second member cut short", gz + gz.substr(0, 20), "the gzip data is cut short"},
      {"a damaged CRC", crc, "the gzip data is damaged (incorrect data check)"},
      {"a damaged length", length, "the gzip data is damaged (incorrect length check)"},
      {"junk after the member", gz + "junk", "the gzip data is damaged (incorrect header check)"},
      {"an unknown method", method, "the gzip data is damaged (unknown compression method)"},
      {"reserved header flags", flags, "the gzip data is damaged (unknown header flags set)"},
      {"an unknown block type", blockType, "the gzip data is damaged (invalid block type)",
       "the gzip data is damaged (invalid block)"},
      {"damage inside a block", inBlock, "the gzip data is damaged (incorrect data check)"},
  };
  for (const Case& c : cases) expectAsReference(c, zlibRead(c.body));
}

TEST(BodyDecoder, XzBodiesEndAsTheSingleThreadedDecoderReadsThem) {
  const std::string text = longText();
  const std::string blocks = xzCompressInBlocks(text, 64 * 1024);
  std::string damaged = blocks;
  for (size_t i = 0; i < 64; ++i) damaged[blocks.size() / 2 + i] ^= 0xa5;
  const Case cases[] = {
      {"one block", xzCompress(text), nullptr},
      {"blocks with their sizes", blocks, nullptr},
      {"streams one after another", blocks + xzCompress("<tv/>") + blocks, nullptr},
      {"one block cut short", xzCompress(text).substr(0, 1000), "the xz data is cut short"},
      {"blocks cut short", blocks.substr(0, blocks.size() / 2), "the xz data is cut short"},
      {"damage inside a block", damaged, "the xz data is damaged (code 9)"},
  };
  for (const Case& c : cases) expectAsReference(c, lzmaRead(c.body));
}

// What a body's first bytes tell, as they arrive and at its end.
TEST(FormatSniffer, TellsAFormatOnlyFromAWholeMagicNumber) {
  using F = Format;
  struct Head {
    std::string bytes;
    Format added;  // what add answers for these bytes
    Format ended;  // what end answers if the body ends there
  };
  const Head heads[] = {
      {"", F::kUndecided, F::kPlain},
      {"\x1f", F::kUndecided, F::kPlain},
      {"\x1f\x8b", F::kGzip, F::kGzip},
      {"\x1fx", F::kPlain, F::kPlain},
      {std::string("\xfd"
                   "7zXZ"),
       F::kUndecided, F::kPlain},
      {std::string("\xfd"
                   "7zXZ\0",
                   6),
       F::kXz, F::kXz},
      {std::string("\xfd"
                   "7zXY"),
       F::kPlain, F::kPlain},
      {"<?xml", F::kPlain, F::kPlain},
  };
  for (const Head& h : heads) {
    SCOPED_TRACE(::testing::PrintToString(h.bytes));
    FormatSniffer whole;
    EXPECT_EQ(whole.add(h.bytes), h.added);
    EXPECT_EQ(whole.end(), h.ended);
    EXPECT_EQ(whole.takeHead(), h.bytes);
    // A byte at a time tells the same once the last one is in.
    FormatSniffer bytewise;
    Format told = F::kUndecided;
    for (char c : h.bytes) {
      if (told == F::kUndecided) told = bytewise.add(std::span<const char>(&c, 1));
    }
    EXPECT_EQ(told, h.added);
  }
}

}  // namespace
}  // namespace quillmoor::compression
