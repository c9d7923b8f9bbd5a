// UTF-8 written and read back at every boundary between sequence lengths.
#include "platform/foundation/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmoor {
namespace {

// Each row pair sits on both sides of a length change: 0x7F takes one byte and 0x80 two, 0xFFFF
// takes three and 0x10000 four.
TEST(Utf8, CodePointsAreWrittenInTheirShortestFormAndReadBack) {
  struct Case {
    char32_t code;
    std::string bytes;
  };
  const Case cases[] = {
      {0x00, std::string(1, '\0')},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.code));
    // The leading x shows that append adds to the text and does not replace it.
    std::string written = "x";
    utf8::append(written, c.code);
    EXPECT_EQ(written, "x" + c.bytes);
    // decode moves the position it is given: for 0x800 it goes from 1, past the x, to 4, the size.
    size_t at = 1;
    EXPECT_EQ(utf8::decode(written, at), c.code);
    EXPECT_EQ(at, written.size());
  }
}

}  // namespace
}  // namespace quillmoor
