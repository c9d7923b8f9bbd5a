// Hostile and unusual documents, loaded as the script loads a guide: what the load writes, what
// the callback receives and what the store holds afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guide/loading/xmltv_reader.h"
#include "guide_test_kit.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_http_server.h"

namespace quillmoor::guide {
namespace {

using quillmoor::testing::TempFile;
using quillmoor::testing::TestHttpServer;
using ::testing::HasSubstr;
using testkit::at;
using testkit::GuideProbe;
using testkit::LoadOutcome;

// Noon UTC falls inside the 11:00 to 13:00 span of kProgramme, so that programme is on air at the
// pinned clock of every case.
const char* const kNow = "20250101120000 +0000";
const std::string kChannel = R"(<channel id="a"><display-name>A</display-name></channel>)";
// Its channel attribute must match the id in kChannel, because expectOutcome looks the programme
// up through channel "a".
const std::string kProgramme =
    R"(<programme start="20250101110000 +0000" stop="20250101130000 +0000" channel="a"><title>On now</title></programme>)";

std::string tv(const std::string& inner) {
  return "<tv>" + inner + "</tv>";
}
// Puts the channel under test where kChannel would stand and keeps the programme, so a case can
// bend the channel while the rest of the guide stays ordinary.
std::string guideWithChannel(const std::string& channel) {
  return tv(channel + kProgramme);
}

// Reserves the full size first, so 100,000 copies of "<x>" fill one 300,000-byte buffer instead of
// growing it again and again.
std::string repeat(std::string_view unit, size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Widens each byte with a zero byte, which is correct UTF-16 for ASCII input only: '<' becomes 3C
// 00 in little-endian and 00 3C in big-endian order. It writes no byte-order mark; a case that
// wants one puts it in front of the result.
std::string utf16(std::string_view ascii, bool bigEndian) {
  std::string out;
  for (char c : ascii) {
    // The braces build a two-character string from a list, so the zero byte counts as content. A
    // string literal passed as a C string would end at it.
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// What a case expects: a stored guide whose channel "a" has this display name (and programme
// desc, when given), or a read failure whose line holds `error`.
struct Expect {
  // Empty means the guide must be stored; otherwise the fields below are not looked at. The text
  // is matched as a substring, so a case may name the position or leave it out. In the ISO-8859-1
  // mark case, column 30 is counted from zero without the mark: 6 characters of "<?xml ", 14 of
  // the version and its space, and 10 up to the opening quote.
  std::string error;
  // Compared as UTF-8 whatever charset the document used: the windows-1252 bytes E9 and 80 are
  // expected as C3 A9 and E2 82 AC.
  std::string displayName = "A";
  // Left unset, the description is not compared.
  std::optional<std::string> desc;
  // Left unset, the icon is not compared, as in the 32 MiB attribute case. The expected values
  // follow XML's attribute rules: a literal tab or line break becomes one space, while a character
  // reference keeps its character. So "&#10;&lt;", a CR LF pair and "&y;" read as a newline, "<",
  // one space and "&y;".
  std::optional<std::string> icon;
};

// Covers the cases that check the name alone. Those that also check a description or an icon write
// out the four members in declaration order.
Expect stored(std::string displayName = "A") {
  return {"", std::move(displayName), std::nullopt, std::nullopt};
}
// The empty display name is a filler: expectOutcome returns before comparing it when an error is
// expected.
Expect fails(std::string error) {
  return {std::move(error), "", std::nullopt, std::nullopt};
}

// An ASSERT here leaves this function only, so a failed case does not keep the loop from running
// the ones after it.
void expectOutcome(GuideProbe& probe, const LoadOutcome& outcome, const Expect& expect) {
  // A stored guide leaves one diagnostic line and a failed read two, the second holding the error.
  // This has to be an ASSERT, since lines[1] is indexed below.
  ASSERT_EQ(outcome.lines.size(), expect.error.empty() ? 1u : 2u);
  if (!expect.error.empty()) {
    EXPECT_TRUE(outcome.readFailed());
    EXPECT_THAT(outcome.lines[1], HasSubstr(expect.error));
    // Nothing may remain from a failed load, even when complete channels came before the error, as
    // in the case with a second document after the first.
    EXPECT_EQ(outcome.count, 0);
    return;
  }
  EXPECT_TRUE(outcome.stored());
  // Each document that is meant to load holds exactly one channel.
  EXPECT_EQ(outcome.count, 1);
  Value channel = probe.channel("a");
  // Stops here when the answer is not a map, because the lookups below need one.
  ASSERT_TRUE(channel.isMap());
  EXPECT_EQ(channel.find("display_name")->asString(), expect.displayName);
  if (expect.desc) {
    // Index 0 is enough, as these documents carry a single programme.
    EXPECT_EQ(channel.find("programmes")->asList()[0].find("desc")->asString(), *expect.desc);
  }
  if (expect.icon) {
    EXPECT_EQ(channel.find("icon")->asString(), *expect.icon);
  }
}

TEST(HostileXml, EachDocumentGivesItsDocumentedOutcome) {
  TestHttpServer server;
  // The DTD is really served, so a reader that followed a reference to it would succeed and show
  // up in the request count checked at the end.
  server.serve("/evil.dtd", {.body = "<!ENTITY x \"injected\">"});
  const std::string dtdUrl = server.url("/evil.dtd");

  // The 100,000 opening tags take 300,000 bytes, so the case that cuts the string at that length
  // keeps them all and loses the inner text and every closing tag. In the closed case "deep" must
  // not reach the description, which is expected to be "beforeafter".
  const std::string deep = repeat("<x>", 100000) + "deep" + repeat("</x>", 100000);
  // Half the 64 MiB limit, so it must be read whole. The parentheses select the
  // count-and-character constructor; braces would mean a list of characters.
  const std::string hugeValue(32u << 20, 'v');
  // One byte over: 67,108,864 + 1.
  const std::string pastTheLimit((64u << 20) + 1, 'v');  // the token limit a large budget sets
  std::string manyAttributes;
  // The number in each name keeps the names distinct. XML forbids repeating an attribute in one
  // tag, so equal names would fail for that reason and not test the amount.
  for (int i = 0; i < 100000; ++i)
    manyAttributes += " x-" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";

  struct Case {
    const char* name;
    // A std::string and not a C string, because the UTF-16 and NUL cases contain zero bytes that
    // must count towards the length.
    std::string body;
    Expect expect;
  };
  // Positions in the expected errors count columns from zero. In the two cases past the limit,
  // "<tv>" takes 4 characters and the channel tag 16, so column 20 is where the display-name tag
  // or the comment opens.
  const Case cases[] = {
      {"a hundred thousand levels of nesting inside a description",
       tv(kChannel + R"(<programme stop="20250101130000 +0000" channel="a"><desc>before)" + deep +
          "after</desc></programme>"),
       {"", "A", "beforeafter", std::nullopt}},
      {"a hundred thousand levels of nesting never closed",
       "<tv>" + kChannel + deep.substr(0, 300000), fails("no element found")},
      {"a 32 MiB attribute value",
       guideWithChannel(R"(<channel id="a"><display-name>A</display-name><icon src=")" + hugeValue +
                        R"("/></channel>)"),
       stored()},
      {"a 32 MiB text",
       guideWithChannel("<channel id=\"a\"><display-name>" + hugeValue +
                        "</display-name></channel>"),
       stored(hugeValue)},
      {"a text past the limit",
       guideWithChannel("<channel id=\"a\"><display-name>" + pastTheLimit +
                        "</display-name></channel>"),
       fails("a text longer than the limit of 64 MiB at line 1, column 20")},
      {"a comment past the limit",
       guideWithChannel("<channel id=\"a\"><!--" + pastTheLimit + "--></channel>"),
       fails("a comment longer than the limit of 64 MiB at line 1, column 20")},
      {"a hundred thousand attributes",
       guideWithChannel("<channel id=\"a\"" + manyAttributes +
                        "><display-name>A</display-name></channel>"),
       stored()},
      {"billion laughs",
       "<!DOCTYPE tv [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
       "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>" +
           guideWithChannel("<channel id=\"a\"><display-name>&d;</display-name></channel>"),
       fails("entity declarations are not allowed at line 1")},
      {"an external general entity",
       "<!DOCTYPE tv [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
           guideWithChannel("<channel id=\"a\"><display-name>&x;</display-name></channel>"),
       fails("entity declarations are not allowed at line 1")},
      {"a parameter entity",
       "<!DOCTYPE tv [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]>" + guideWithChannel(kChannel),
       fails("entity declarations are not allowed at line 1")},
      {"an external parameter entity",
       "<!DOCTYPE tv [<!ENTITY % ext SYSTEM \"" + dtdUrl + "\"> %ext;]>" +
           guideWithChannel(kChannel),
       fails("entity declarations are not allowed at line 1")},
      {"an external DTD subset is never fetched",
       "<!DOCTYPE tv SYSTEM \"" + dtdUrl + "\">" + guideWithChannel(kChannel), stored()},
      // An undeclared reference keeps its text as written, with a DOCTYPE or without one.
      {"an undeclared reference with a DOCTYPE",
       "<!DOCTYPE tv SYSTEM \"" + dtdUrl + "\">" +
           guideWithChannel(
               "<channel id=\"a\"><display-name>Tom &nbsp; Jerry</display-name></channel>"),
       stored("Tom &nbsp; Jerry")},
      {"an undeclared reference without a DOCTYPE",
       guideWithChannel(
           "<channel id=\"a\"><display-name>Tom &nbsp; Jerry</display-name></channel>"),
       stored("Tom &nbsp; Jerry")},
      {"undeclared references in an attribute value, with a DOCTYPE",
       "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">" +
           guideWithChannel("<channel id=\"a\"><display-name>A</display-name>"
                            "<icon src=\"i?a=&x;&amp;b=&#x41;&#10;&lt;\r\n&y;'\"/></channel>"),
       {"", "A", std::nullopt, "i?a=&x;&b=A\n< &y;'"}},
      {"undeclared references in an attribute value, without a DOCTYPE",
       guideWithChannel("<channel id=\"a\"><display-name>A</display-name>"
                        "<icon src='i?a=&x;&amp;b=\"&#65;\"\t'/></channel>"),
       {"", "A", std::nullopt, "i?a=&x;&b=\"A\" "}},
      {"an undeclared reference in a standalone document with a DOCTYPE",
       "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE tv SYSTEM \"xmltv.dtd\">" +
           guideWithChannel("<channel id=\"a\"><display-name>&nbsp;</display-name></channel>"),
       fails("undefined entity")},
      {"an undeclared reference in a standalone document without a DOCTYPE",
       "<?xml version=\"1.0\" standalone=\"yes\"?>" +
           guideWithChannel("<channel id=\"a\"><display-name>&nbsp;</display-name></channel>"),
       fails("undefined entity")},
      {"attribute defaults in the internal subset",
       "<!DOCTYPE tv [<!ATTLIST channel id CDATA \"a\">]>" +
           guideWithChannel("<channel><display-name>A</display-name></channel>"),
       fails("attribute-list declarations are not allowed at line 1")},
      {"element declarations in the internal subset",
       "<!DOCTYPE tv [<!ELEMENT tv ANY><!-- fine -->]>" + guideWithChannel(kChannel), stored()},
      {"a NUL byte in a text",
       guideWithChannel(std::string("<channel id=\"a\"><display-name>A") + '\0' +
                        "B</display-name></channel>"),
       fails("not well-formed (invalid token)")},
      {"a reference to character zero",
       guideWithChannel("<channel id=\"a\"><display-name>&#0;</display-name></channel>"),
       fails("reference to invalid character number")},
      {"an overlong UTF-8 sequence",
       guideWithChannel("<channel id=\"a\"><display-name>\xc0\xaf</display-name></channel>"),
       fails("not well-formed (invalid token)")},
      {"a UTF-8 encoded surrogate",
       guideWithChannel("<channel id=\"a\"><display-name>\xed\xa0\x80</display-name></channel>"),
       fails("not well-formed (invalid token)")},
      {"UTF-16LE without a byte-order mark", utf16(guideWithChannel(kChannel), false), stored()},
      {"UTF-16BE without a byte-order mark", utf16(guideWithChannel(kChannel), true), stored()},
      {"UTF-16LE without a mark, starting with a space",
       utf16(" " + guideWithChannel(kChannel), false), stored()},
      {"a UTF-8 byte-order mark", "\xef\xbb\xbf" + guideWithChannel(kChannel), stored()},
      {"windows-1252",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" +
           guideWithChannel(
               "<channel id=\"a\"><display-name>Caf\xe9 \x80</display-name></channel>"),
       stored("Caf\xc3\xa9 \xe2\x82\xac")},
      {"KOI8-R",
       "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>" +
           guideWithChannel(
               "<channel id=\"a\"><display-name>\xf3\xf0\xef\xf2\xf4</display-name></channel>"),
       stored("\xd0\xa1\xd0\x9f\xd0\x9e\xd0\xa0\xd0\xa2")},
      {"a byte windows-874 leaves unassigned (ICU: a private-use character)",
       "<?xml version=\"1.0\" encoding=\"windows-874\"?>" +
           guideWithChannel("<channel id=\"a\"><display-name>\xa1\xdb</display-name></channel>"),
       fails("not well-formed (invalid token)")},
      {"windows-874",
       "<?xml version=\"1.0\" encoding=\"windows-874\"?>" +
           guideWithChannel("<channel id=\"a\"><display-name>\xa1</display-name></channel>"),
       stored("\xe0\xb8\x81")},
      {"a byte windows-1253 leaves unassigned (ICU: a Latin letter)",
       "<?xml version=\"1.0\" encoding=\"windows-1253\"?>" +
           guideWithChannel("<channel id=\"a\"><display-name>\xc1\xaa</display-name></channel>"),
       fails("not well-formed (invalid token)")},
      {"a byte windows-1252 leaves unassigned (ICU: a C1 control)",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" +
           guideWithChannel("<channel id=\"a\"><display-name>\x81</display-name></channel>"),
       fails("not well-formed (invalid token)")},
      {"a Macintosh byte ICU maps to a private-use character",
       "<?xml version=\"1.0\" encoding=\"macintosh\"?>" +
           guideWithChannel("<channel id=\"a\"><display-name>\xf0</display-name></channel>"),
       fails("not well-formed (invalid token)")},
      {"a byte ISO-8859-7 leaves unassigned",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-7\"?>" +
           guideWithChannel("<channel id=\"a\"><display-name>\xae</display-name></channel>"),
       fails("not well-formed (invalid token)")},
      {"a multi-byte charset",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + guideWithChannel(kChannel),
       fails("unknown encoding")},
      {"an EBCDIC charset",
       "<?xml version=\"1.0\" encoding=\"IBM037\"?>" + guideWithChannel(kChannel),
       fails("unknown encoding")},
      {"a charset nobody knows",
       "<?xml version=\"1.0\" encoding=\"x-martian\"?>" + guideWithChannel(kChannel),
       fails("unknown encoding")},
      {"UTF-16 declared on UTF-8 bytes",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + guideWithChannel(kChannel),
       fails("encoding specified in XML declaration is incorrect")},
      // Every name of UTF-8 reads as UTF-8, characters beyond the first 65,536 included.
      {"UTF-8 declared as utf8",
       "<?xml version=\"1.0\" encoding=\"utf8\"?>" +
           guideWithChannel("<channel id=\"a\"><display-name>Caf\xc3\xa9 "
                            "\xf0\x9f\x91\x8d</display-name></channel>"),
       stored("Caf\xc3\xa9 \xf0\x9f\x91\x8d")},
      {"UTF-8 declared as windows-65001 after a UTF-8 mark",
       "\xef\xbb\xbf<?xml version='1.0' encoding='windows-65001'?>" +
           guideWithChannel("<channel id=\"a\"><display-name>Caf\xc3\xa9</display-name></channel>"),
       stored("Caf\xc3\xa9")},
      // A byte-order mark and a declaration that disagree.
      {"a UTF-8 mark and ISO-8859-1 declared",
       "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
           guideWithChannel("<channel id=\"a\"><display-name>Caf\xc3\xa9</display-name></channel>"),
       fails("the byte-order mark says UTF-8 but the XML declaration says \"ISO-8859-1\" at line "
             "1, column 30")},
      {"a UTF-8 mark and windows-1252 declared",
       "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + guideWithChannel(kChannel),
       fails("the byte-order mark says UTF-8 but the XML declaration says \"windows-1252\"")},
      {"a UTF-16LE mark and ISO-8859-1 declared",
       "\xff\xfe" +
           utf16("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + guideWithChannel(kChannel),
                 false),
       fails("the byte-order mark says UTF-16LE but the XML declaration says \"ISO-8859-1\"")},
      {"a UTF-16BE mark and UTF-16LE declared",
       "\xfe\xff" +
           utf16("<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>" + guideWithChannel(kChannel),
                 true),
       fails("the byte-order mark says UTF-16BE but the XML declaration says \"UTF-16LE\"")},
      {"a UTF-16LE mark and UTF-16 declared",
       "\xff\xfe" +
           utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + guideWithChannel(kChannel), false),
       stored()},
      {"a second document after the first", guideWithChannel(kChannel) + "<tv/>",
       fails("junk after document element")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to outlive the load, which reads the body through the file's URL.
    TempFile file(c.body);
    // A new probe for each case starts with an empty store and no recorded lines, so the exact
    // counts in expectOutcome belong to this document alone.
    GuideProbe probe(at(kNow));
    expectOutcome(probe, probe.load(file.url()), c.expect);
  }
  // One server serves the whole loop, so zero covers both the documents refused for their entity
  // declarations and those that load although their DOCTYPE names the DTD.
  EXPECT_EQ(server.requestCount("/evil.dtd"), 0);
}

struct Read {
  std::vector<Channel> channels;
  // Stays unset when the body was read to its end without an error.
  std::optional<std::string> error;
};

// Feeds the body cut at the given offsets.
Read readCut(const std::string& body, std::vector<size_t> cuts) {
  // Declared before the reader because the sink holds a reference to it; it is therefore destroyed
  // after the reader.
  Read read;
  // Programmes are dropped, so two reads are compared by their channels and error only.
  XmltvReader reader(XmltvReader::Sink{[&](Channel c) { read.channels.push_back(std::move(c)); },
                                       [](const Programme&) {}});
  // Counts the bytes already fed. Inside this function the name hides the at() that parses guide
  // times.
  size_t at = 0;
  // The body's end is the last cut, so the tail is always fed; with no cuts given, the whole body
  // goes in as one piece.
  cuts.push_back(body.size());
  for (size_t cut : cuts) {
    // Keeps each cut between what was fed and the end, so an offset past the end is harmless: for
    // a 10-byte body, a cut at 65,526 becomes 10 and the closing piece is empty.
    cut = std::clamp(cut, at, body.size());
    reader.feed(std::span<const char>(body.data() + at, cut - at));
    at = cut;
  }
  // Some errors, such as an element never closed, can only be known once the input has ended, so
  // the error is read after this call. The loop does not stop at an error either: later pieces are
  // still fed.
  reader.finish();
  read.error = reader.error();
  return read;
}

// expat guesses the encoding of a document without a byte-order mark from its first bytes (a lone
// first byte was taken for UTF-8), and which error it reports, and where, used to follow the cuts.
TEST(HostileXml, TheOutcomeDoesNotDependOnHowTheBodyIsCut) {
  // Junk after the root that straddles the reader's first 64 KiB.
  std::string straddling = "<tv>" + kChannel + kProgramme;
  // Pads with spaces inside the root to 65,530 bytes. The closing tag then fills offsets 65,530 to
  // 65,534, and the junk begins at 65,535, the last byte of the first 64 KiB.
  straddling.resize(65530, ' ');
  straddling += "</tv>30\" stop=\"x\"";
  // The first entry must stay first, because the closing check of this test uses it by index. The
  // body with zero bytes passes its length of 10, as it would otherwise end at the first zero.
  const std::string bodies[] = {
      utf16(" " + guideWithChannel(kChannel), false),
      utf16("\n" + guideWithChannel(kChannel), true),
      std::string("\xfc\0\0\0\0\0\0\0\0\x34", 10),
      "\xef\xbb\xbf" + guideWithChannel(kChannel),
      "<?xml version=\"1.0\" encoding=\"utf8\"?>" + guideWithChannel(kChannel),
      "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + guideWithChannel(kChannel),
      "<tv>=\"20250101135000 +05:</tv>30\" stop=\"20250101145000 +05:30\" channel=\"x\">",
      straddling,
  };
  for (size_t i = 0; i < std::size(bodies); ++i) {
    SCOPED_TRACE(i);
    const std::string& body = bodies[i];
    // The uncut read is the reference; the test compares against it and does not say which outcome
    // is right.
    const Read whole = readCut(body, {});
    std::vector<std::vector<size_t>> cutSets;
    // One early cut leaves only 1 to 5 bytes in the first piece, where the encoding has to be
    // worked out.
    for (size_t first = 1; first <= 5; ++first) cutSets.push_back({first});
    // Each pair puts a single byte in a piece of its own, for the first 40 offsets. The pair {0,
    // 1} also starts with an empty piece.
    for (size_t at = 0; at < std::min<size_t>(body.size(), 40); ++at)
      cutSets.push_back({at, at + 1});
    // Walks one cut across the 65,536 boundary, from inside the padding to inside the junk. For
    // the shorter bodies these cuts are clamped to the end, which adds an empty last piece.
    for (size_t at = 65526; at < 65545; ++at) cutSets.push_back({at});
    std::vector<size_t> sevens;
    // Seven is odd, so in the UTF-16 bodies every other cut splits a two-byte unit. The shortest
    // body has 10 bytes and still gets one cut, so cuts.front() below has an element.
    for (size_t at = 7; at < body.size(); at += 7) sevens.push_back(at);
    cutSets.push_back(sevens);
    for (const auto& cuts : cutSets) {
      const Read cut = readCut(body, cuts);
      EXPECT_EQ(cut.error, whole.error)
          << "cut at " << cuts.front() << " (" << cuts.size() << " cuts)";
      // Holds for failing bodies too: channels handed over before the error must be the same
      // however the body is cut.
      EXPECT_EQ(cut.channels, whole.channels) << "cut at " << cuts.front();
    }
  }
  // Equal outcomes alone would also pass if each read failed in the same way. This pins that
  // UTF-16LE text starting with a space is read without error when its first byte arrives alone.
  EXPECT_FALSE(readCut(bodies[0], {1}).error);
}

}  // namespace
}  // namespace quillmoor::guide
