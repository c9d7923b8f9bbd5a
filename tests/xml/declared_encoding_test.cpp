// What the first bytes of a document say about its encoding, and the byte tables of the
// single-byte charsets: the reader's decisions before expat sees a byte. What a whole document in
// each encoding reads to is shown through loads in tests/guide (hostile_xml_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "platform/xml/internal/declared_encoding.h"
#include "platform/xml/internal/single_byte_charset.h"

namespace quillmoor::xml::internal {
namespace {

using Kind = EncodingDecision::Kind;

std::string utf16le(std::string_view ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(DeclaredEncodingTest, DecidesOnceTheFirstBytesCanSay) {
  struct Case {
    const char* name;
    std::string head;
    bool whole;
    Kind kind;
    std::string encoding;  // for kForce; for kRefused, the refusal
  };
  const Case cases[] = {
      {"two bytes, more to come", "<?", false, Kind::kUndecided, ""},
      {"a mark, more to come", "\xef\xbb\xbf", false, Kind::kUndecided, ""},
      {"a declaration still open", "<?xml version=\"1.0\" encoding=\"utf", false, Kind::kUndecided,
       ""},
      {"the same, and the document ends", "<?xml version=\"1.0\" encoding=\"utf", true,
       Kind::kAsDeclared, ""},
      {"two bytes, and the document ends", "<a", true, Kind::kAsDeclared, ""},
      {"no declaration", "<tv>", false, Kind::kAsDeclared, ""},
      {"no encoding named", "<?xml version=\"1.0\"?><tv>", false, Kind::kAsDeclared, ""},
      {"a name expat knows", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", false,
       Kind::kAsDeclared, ""},
      {"UTF-8 in lower case", "<?xml version='1.0' encoding='utf-8'?>", false, Kind::kAsDeclared,
       ""},
      {"another name for UTF-8", "<?xml version='1.0' encoding='utf8'?>", false, Kind::kForce,
       "UTF-8"},
      {"a UTF-8 mark and another name for UTF-8",
       "\xef\xbb\xbf<?xml version='1.0' encoding='utf8'?>", false, Kind::kForce, "UTF-8"},
      {"a name nobody knows (expat says so)", "<?xml version='1.0' encoding='x-martian'?>", false,
       Kind::kAsDeclared, ""},
      {"a UTF-16 mark, UTF-16 declared", utf16le("<?xml version='1.0' encoding='UTF-16'?>"), false,
       Kind::kForce, "UTF-16"},
      {"a UTF-16 mark, no declaration", utf16le("<tv>"), false, Kind::kAsDeclared, ""},
      {"a UTF-8 mark, windows-1252 declared",
       "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"windows-1252\"?>", false, Kind::kRefused,
       "the byte-order mark says UTF-8 but the XML declaration says \"windows-1252\" at line 1, "
       "column 30"},
      {"a UTF-16LE mark, UTF-16BE declared", utf16le("<?xml version='1.0' encoding='UTF-16BE'?>"),
       false, Kind::kRefused,
       "the byte-order mark says UTF-16LE but the XML declaration says \"UTF-16BE\" at line 1, "
       "column 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingDecision decision = decideEncoding(c.head, c.whole);
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(c.kind == Kind::kRefused ? decision.refusal : decision.encoding, c.encoding);
  }
}

// Each byte stands for the character its charset gives it; a byte the charset leaves unassigned
// is -1; a charset that is not single-byte, or that ICU does not know, has no table.
TEST(SingleByteCharsetTest, TablesGiveEachByteItsCharacter) {
  struct Case {
    const char* charset;
    unsigned char byte;
    int character;
  };
  const Case cases[] = {
      {"windows-1252", 'A', 'A'},    {"windows-1252", 0x80, 0x20AC}, {"windows-1252", 0xE9, 0xE9},
      {"windows-1252", 0x81, -1},    {"cp1252", 0x9C, 0x0153},       {"ISO-8859-15", 0xA4, 0x20AC},
      {"KOI8-R", 0xC1, 0x0430},      {"windows-1251", 0xC0, 0x0410}, {"ISO-8859-7", 0xC1, 0x0391},
      {"windows-874", 0xA1, 0x0E01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " byte " + std::to_string(c.byte));
    int map[256];
    ASSERT_TRUE(singleByteCharsetMap(c.charset, map));
    EXPECT_EQ(map[c.byte], c.character);
    for (int ascii = 0x20; ascii < 0x7F; ++ascii) ASSERT_EQ(map[ascii], ascii);
  }
  for (const char* none : {"Shift_JIS", "UTF-8", "x-martian"}) {
    SCOPED_TRACE(none);
    int map[256];
    EXPECT_FALSE(singleByteCharsetMap(none, map));
  }
}

}  // namespace
}  // namespace quillmoor::xml::internal
