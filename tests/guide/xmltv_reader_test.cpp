/*
 * Checks how XmltvReader turns a guide body into channel and programme records, or into a single
 * failure text. Bodies go through readDocument, which feeds them in chunks to a fresh reader; the
 * sink moves each record into a Read, and the error is taken once the reader has been finished.
 * The tests then compare the records, their order or the failure. A document must hold at least
 * one channel and one programme to be read, which is why record tests add an element they do not
 * otherwise look at.
 */
#include "guide/loading/xmltv_reader.h"

#include "tests/support/compression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmoor::guide {
namespace {

using ::testing::HasSubstr;

// What one read handed over. Nothing clears the vectors when a read fails, so records in them mean
// a good document only while error is empty.
struct Read {
  std::vector<Channel> channels;
  std::vector<Programme> programmes;
  std::optional<std::string> error;
};

// Feeds the body `chunk` bytes at a time; chunk must not be zero, or the loop would never advance.
// With the default of 7, "<tv><channel id=" arrives as "<tv><ch", "annel i" and so on. An empty
// body is never fed and goes straight to finish.
Read readDocument(std::string_view body, size_t chunk = 7) {
  Read read;
  // The sink refers to `read`, so `read` is declared first and outlives the reader.
  XmltvReader reader(
      XmltvReader::Sink{[&](Channel c) { read.channels.push_back(std::move(c)); },
                        [&](Programme p) { read.programmes.push_back(std::move(p)); }});
  // Small chunks: elements, entities and multi-byte characters get split across feeds.
  for (size_t at = 0; at < body.size(); at += chunk) {
    // The last chunk is whatever remains: 16 bytes in chunks of 7 go in as 7, 7 and 2.
    reader.feed(std::span<const char>(body.data() + at, std::min(chunk, body.size() - at)));
  }
  // Some failures, such as an empty or cut-off body, show only when the input is declared over, so
  // the error is read after this call.
  reader.finish();
  read.error = reader.error();
  return read;
}

std::string tv(std::string_view inner) {
  return "<tv>" + std::string(inner) + "</tv>";
}
// The shortest filler that satisfies the need for a programme. Its "1" and "2" are no real times,
// and that does not matter here: the reader passes times on as text and does not judge them.
constexpr std::string_view kProgramme = R"(<programme start="1" stop="2" channel="a"/>)";

TEST(XmltvReader, ReadsChannelsByTheirRules) {
  struct Case {
    const char* name;
    const char* channel;
    Channel expected;
  };
  // Expected values are in the order display name, icon source, id. An empty display-name still
  // counts as a name and gives "", whereas a channel lacking the element fails the document. Text
  // is joined from the element's own pieces: "A<b>bold</b>Z" gives "AZ", as the nested text
  // belongs to another element.
  const Case cases[] = {
      {"one name", R"(<channel id="a"><display-name>A</display-name></channel>)", {"A", {}, "a"}},
      {"empty name", R"(<channel id="a"><display-name/></channel>)", {"", {}, "a"}},
      {"several names take the first",
       R"(<channel id="a"><display-name lang="en">One</display-name><display-name>Two</display-name></channel>)",
       {"One", {}, "a"}},
      {"icon src",
       R"(<channel id="a"><display-name>A</display-name><icon src="x.png"/></channel>)",
       {"A", "x.png", "a"}},
      {"icon without src",
       R"(<channel id="a"><display-name>A</display-name><icon/></channel>)",
       {"A", {}, "a"}},
      {"first icon that has a src",
       R"(<channel id="a"><display-name>A</display-name><icon/><icon src="2.png"/><icon src="3.png"/></channel>)",
       {"A", "2.png", "a"}},
      {"text kept untrimmed, entities and CDATA decoded",
       R"(<channel id=" a&amp;b "><display-name>  R&amp;B <![CDATA[<1>]]>
</display-name></channel>)",
       {"  R&B <1>\n", {}, " a&b "}},
      {"own text only",
       R"(<channel id="a"><display-name>A<b>bold</b>Z</display-name></channel>)",
       {"AZ", {}, "a"}},
      {"names match exactly",
       R"(<channel id="a"><Display-Name>no</Display-Name><x:display-name>no</x:display-name><display-name>yes</display-name><ICON src="no"/></channel>)",
       {"yes", {}, "a"}},
      {"grandchildren are not children",
       R"(<channel id="a"><display-name>A</display-name><x><icon src="deep"/></x></channel>)",
       {"A", {}, "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read read = readDocument(tv(std::string(c.channel) + std::string(kProgramme)));
    // The streamed message is evaluated only when the assertion fails, which is when the error has
    // a value to dereference.
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.channels.size(), 1u);
    EXPECT_EQ(read.channels[0], c.expected);
  }
}

// Expected values are in the order stop, title, channel, desc, start. The first title and the
// first desc win, and unknown children are ignored. A bare programme element is still a record
// with nothing set, unlike a channel, which fails without its id or display-name.
TEST(XmltvReader, ReadsProgrammesByTheirRules) {
  Read read =
      readDocument(tv(R"(<channel id="a"><display-name>A</display-name></channel>)"
                      R"(<programme start="20250101120000 +0100" stop="s" channel="a">)"
                      R"(<title lang="de">Erster</title><title>Second</title>)"
                      R"(<desc>D1</desc><desc>D2</desc><sub-title>x</sub-title></programme>)"
                      R"(<programme/>)"
                      R"(<programme><Title>no</Title><desc>only &lt;one&gt;</desc></programme>)"));
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.programmes.size(), 3u);
  EXPECT_EQ(read.programmes[0], (Programme{"s", "Erster", "a", "D1", "20250101120000 +0100"}));
  EXPECT_EQ(read.programmes[1], Programme{});
  EXPECT_EQ(read.programmes[2], (Programme{{}, {}, {}, "only <one>", {}}));
}

// A programme may come before the channel it names; the reader does not match the two up. The
// channel inside x-other is not a child of tv, so it is neither handed over nor faulted for its
// missing display-name.
TEST(XmltvReader, RecordsComeInDocumentOrderWhateverTheInterleaving) {
  Read read = readDocument(
      tv(R"(<programme channel="b"/><channel id="b"><display-name>B</display-name></channel>)"
         R"(<x-other><channel id="nested"/></x-other>)"
         R"(<channel id="c"><display-name>C</display-name></channel><programme channel="c"/>)"));
  ASSERT_FALSE(read.error);
  ASSERT_EQ(read.channels.size(), 2u);
  EXPECT_EQ(read.channels[0].id, "b");
  EXPECT_EQ(read.channels[1].id, "c");
  EXPECT_EQ(read.programmes.size(), 2u);
}

TEST(XmltvReader, DocumentsThatFailToRead) {
  struct Case {
    const char* name;
    std::string body;
    const char* message;
  };
  // This is 56 characters long. After "<tv>" the programme therefore starts at offset 60, and the
  // case cut to 80 characters ends right after start="1", inside the tag, hence the unclosed
  // token.
  const std::string goodChannel = R"(<channel id="a"><display-name>A</display-name></channel>)";
  // Messages are matched as substrings, so a case gives only as much of the text or position as
  // matters to it. An XML error takes precedence over a wrong root or a missing child: the page
  // with an unclosed hr reports the mismatched tag, not its html root. Column 30 there is the name
  // in "</body>", whose "</" starts at column 28.
  const Case cases[] = {
      {"empty body", "", "no element found at line 1, column 0"},
      {"HTML error page", "<html><body><h1>404 Not Found</h1></body></html>",
       "the root element is \"html\", not \"tv\""},
      {"HTML that is not XML", "<html><body><h1>404</h1><hr></body></html>",
       "mismatched tag at line 1, column 30"},
      {"not XML", "Cannot GET /epg.xml", "syntax error at line 1, column 0"},
      {"wrong root", "<ProgramGuide><channel id='a'/></ProgramGuide>", "not \"tv\""},
      {"no channel", tv(std::string(kProgramme)), "the tv element has no channel child"},
      {"no programme", tv(goodChannel), "the tv element has no programme child"},
      {"empty tv", "<tv/>", "no channel child"},
      {"channel without display-name",
       tv(R"(<channel id="a"><icon src="x"/></channel>)" + std::string(kProgramme)),
       "the channel element at line 1, column 4 has no display-name child"},
      {"channel without id",
       tv(R"(<channel><display-name>A</display-name></channel>)" + std::string(kProgramme)),
       "has no id attribute"},
      {"a bad channel fails even after good ones",
       tv(goodChannel + std::string(kProgramme) + "<channel id='b'/>"), "no display-name child"},
      {"mismatched tag", tv(goodChannel + "<programme><title>x</programme>"),
       "mismatched tag at line 1, column"},
      {"cut off mid-element", tv(goodChannel + std::string(kProgramme)).substr(0, 80),
       "unclosed token"},
      {"entity declarations are refused",
       "<!DOCTYPE tv [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>" +
           tv(goodChannel + std::string(kProgramme)),
       "entity declarations are not allowed at line 1"},
      {"undeclared entity in a standalone document",
       "<?xml version=\"1.0\" standalone=\"yes\"?>" +
           tv(goodChannel + "<programme><title>&nbsp;</title></programme>"),
       "undefined entity"},
      {"invalid UTF-8",
       tv("<channel id='a'><display-name>\xff\xfe</display-name></channel>" +
          std::string(kProgramme)),
       "not well-formed (invalid token)"},
      {"NUL byte", tv(goodChannel) + std::string(1, '\0') + "x", "not well-formed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read read = readDocument(c.body);
    ASSERT_TRUE(read.error.has_value());
    EXPECT_THAT(*read.error, HasSubstr(c.message));
  }
}

// The faulty channel comes first, and the sound programme and channel after it must not reach the
// sink, so a caller gets no records from beyond the point of failure.
TEST(XmltvReader, NoRecordsAreHandedOverAfterAFailure) {
  Read read = readDocument(tv("<channel id='x'/>" + std::string(kProgramme) +
                              "<channel id='a'><display-name>A</display-name></channel>"));
  EXPECT_TRUE(read.error);
  EXPECT_TRUE(read.channels.empty());
  EXPECT_TRUE(read.programmes.empty());
}

std::string gzip(std::string_view text) {
  return testing::gzipCompress(text);
}
std::string xz(std::string_view text) {
  return testing::xzCompress(text);
}

// Whatever the encoding or compression, records come out as UTF-8: the single Latin-1 byte E9 must
// arrive as the two bytes C3 A9.
TEST(XmltvReader, BodiesInOtherEncodingsAndCompressionsReadTheSame) {
  const std::string plain =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
      tv("<channel id='c1'><display-name>Caf\xc3\xa9 TV</display-name></channel>"
         "<programme channel='c1' stop='20250101120000 "
         "+0000'><title>\xc3\x89t\xc3\xa9</title></programme>");
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                             tv("<channel id='c1'><display-name>Caf\xe9 TV</display-name></channel>"
                                "<programme channel='c1' stop='20250101120000 "
                                "+0000'><title>\xc9t\xe9</title></programme>");
  // Built from Latin-1 text, whose byte values equal the Unicode code points. Each byte followed
  // by a zero is thus one little-endian unit: E9 becomes E9 00. This body has no XML declaration,
  // so the mark alone announces the encoding.
  std::string utf16 = "\xff\xfe";  // little-endian byte-order mark
  for (unsigned char c :
       std::string("<tv><channel id='c1'><display-name>Caf\xe9 TV</display-name></channel>"
                   "<programme channel='c1' stop='20250101120000 "
                   "+0000'><title>\xc9t\xe9</title></programme></tv>")) {
    utf16.push_back(static_cast<char>(c));
    utf16.push_back('\0');
  }
  // The last body is two gzip members in a row, the second with no content, and must still read as
  // one document.
  const std::string bodies[] = {plain,     latin1,
                                utf16,     gzip(plain),
                                xz(plain), gzip(gzip(plain)).substr(0, 0) + gzip(plain) + gzip("")};
  for (size_t i = 0; i < std::size(bodies); ++i) {
    SCOPED_TRACE(i);
    // Odd positions (Latin-1 and both gzip bodies) go in three bytes at a time, which splits even
    // the gzip header; even ones (plain, UTF-16, xz) fit in a single feed.
    Read read = readDocument(bodies[i], i % 2 ? 3 : 4096);
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.channels.size(), 1u);
    EXPECT_EQ(read.channels[0].display_name, "Caf\xc3\xa9 TV");
    ASSERT_EQ(read.programmes.size(), 1u);
    EXPECT_EQ(read.programmes[0].title, "\xc3\x89t\xc3\xa9");
  }
}

TEST(XmltvReader, DamagedCompressedBodiesFailToRead) {
  const std::string plain =
      tv("<channel id='a'><display-name>A</display-name></channel>" + std::string(kProgramme));
  std::string flipped = gzip(plain);
  // The trailer is the last eight bytes, with the CRC in its first four, so this hits the third
  // CRC byte. The text still unpacks in full; only the checksum gives the damage away.
  flipped[flipped.size() - 6] ^= 0x55;  // in the CRC of the trailer
  // Dropping ten bytes removes the whole gzip trailer and two bytes of data before it. In the last
  // case the xz signature is right and what follows is not, so it must fail as xz and not as bad
  // XML. Its literal is split after \xfd because the 7 would otherwise be read as part of the hex
  // escape.
  const std::pair<std::string, const char*> cases[] = {
      {gzip(plain).substr(0, gzip(plain).size() - 10), "gzip data is cut short"},
      {flipped, "gzip data is damaged"},
      {xz(plain).substr(0, xz(plain).size() / 2), "xz data is cut short"},
      {std::string("\xfd"
                   "7zXZ") +
           std::string(1, '\0') + "garbage-garbage-garbage",
       "xz data is damaged"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(message);
    // With five bytes a feed, even the six-byte xz signature arrives in two parts, so the format
    // has to be recognised across feeds.
    Read read = readDocument(body, 5);
    ASSERT_TRUE(read.error);
    EXPECT_THAT(*read.error, HasSubstr(message));
  }
}

}  // namespace
}  // namespace quillmoor::guide
