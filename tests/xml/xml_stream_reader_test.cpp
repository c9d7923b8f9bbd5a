// The streaming reader on its own: what its handler is told, its token limit and memory account,
// and where a failed document failed. Encodings and hostile documents are read through whole
// loads in tests/guide (hostile_xml_test.cpp).
#include "platform/xml/xml_stream_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmoor::xml {
namespace {

// Notes every call as a line; asks for the text of the elements named in `textOf`.
class Recorder final : public XmlHandler {
 public:
  explicit Recorder(std::vector<std::string> textOf = {}) : textOf_(std::move(textOf)) {}
  bool startElement(std::string_view name, const XmlAttributes& attributes, int depth, long line,
                    long column) override {
    std::string event = "start " + std::string(name) + " " + std::to_string(depth) + " @" +
                        std::to_string(line) + ":" + std::to_string(column);
    if (auto id = attributes.find("id")) event += " id=" + std::string(*id);
    events.push_back(event);
    return std::find(textOf_.begin(), textOf_.end(), name) != textOf_.end();
  }
  void characters(std::string_view text, int depth) override {
    // One element's text may come in pieces: they are joined here, so that the events do not
    // depend on where expat's input was cut.
    const std::string prefix = "text " + std::to_string(depth) + " ";
    if (!events.empty() && events.back().starts_with(prefix)) {
      events.back() += text;
    } else {
      events.push_back(prefix + std::string(text));
    }
  }
  void endElement(std::string_view name, int depth) override {
    events.push_back("end " + std::string(name) + " " + std::to_string(depth));
  }
  std::vector<std::string> events;

 private:
  std::vector<std::string> textOf_;
};

struct Read {
  std::vector<std::string> events;
  std::optional<std::string> error;
  std::optional<XmlStreamReader::FailurePlace> place;
  std::string declaredEncoding;
};

// The document fed in pieces of `piece` bytes, read in expat blocks of `block` bytes.
Read read(const std::string& document, size_t piece, size_t block,
          std::vector<std::string> textOf = {}, XmlReadLimits limits = {}) {
  Recorder recorder(std::move(textOf));
  XmlStreamReader reader(recorder, block, limits);
  bool fed = true;
  for (size_t at = 0; fed && at < document.size(); at += piece) {
    fed = reader.feed(
        std::span<const char>(document).subspan(at, std::min(piece, document.size() - at)));
  }
  if (fed) reader.finish();
  return {recorder.events, reader.error(), reader.failurePlace(), reader.declaredEncoding()};
}

// Every way of cutting a body the tests use: one piece and large blocks, small pieces and small
// blocks, pieces that straddle blocks.
struct Cut {
  size_t piece;
  size_t block;
};
constexpr Cut kCuts[] = {{1 << 20, XmlStreamReader::kBlockSize}, {1, 1}, {3, 7}, {64, 5}};

TEST(XmlStreamReaderTest, TheHandlerIsToldOfEachElementAndOnlyOfTheTextItAskedFor) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<tv>\n"
      "  <channel id=\"a&amp;b\"><name>A &lt;1&gt; <![CDATA[<raw>]]>&#x263A;</name></channel>\n"
      "  <programme id=\"&nbsp;\"><title>one<sub>skipped</sub> two &nbsp;</title>"
      "<desc>never asked</desc></programme>\n"
      "</tv>";
  const std::vector<std::string> expected = {
      "start tv 1 @2:0",
      "start channel 2 @3:2 id=a&b",
      "start name 3 @3:24",
      "text 3 A <1> <raw>\xe2\x98\xba",
      "end name 3",
      "end channel 2",
      // An undeclared reference stays as written, in an attribute as in text.
      "start programme 2 @4:2 id=&nbsp;",
      "start title 3 @4:25",
      "text 3 one",
      "start sub 4 @4:35",  // a child's own text is not its parent's
      "end sub 4",
      "text 3  two &nbsp;",
      "end title 3",
      "start desc 3 @4:72",
      "end desc 3",
      "end programme 2",
      "end tv 1",
  };
  for (const Cut& cut : kCuts) {
    SCOPED_TRACE("pieces of " + std::to_string(cut.piece) + ", blocks of " +
                 std::to_string(cut.block));
    Read r = read(document, cut.piece, cut.block, {"name", "title"});
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.events, expected);
    EXPECT_EQ(r.declaredEncoding, "utf-8") << "as written";
  }
  EXPECT_EQ(read("<tv/>", 5, 5).declaredEncoding, "") << "no declaration names none";
}

// One row per kind of token, each just past a limit of 40 bytes: the message names the kind and
// where the token starts, however the body is cut. A text nobody asked for is not held, so it
// passes. The blocks are smaller than the limit, as the reader's own are (64 KiB against 64 MiB).
TEST(XmlStreamReaderTest, ATokenPastTheLimitEndsTheDocumentWhereTheTokenStarts) {
  const std::string past(41, 'x');
  const Cut cuts[] = {{1 << 20, 32}, {1, 1}, {3, 7}, {64, 5}};
  struct Case {
    const char* name;
    std::string document;
    const char* error;  // none: the document reads
  };
  const Case cases[] = {
      {"start tag", "<tv>\n <a b=\"" + past + "\"/></tv>",
       "a start tag longer than the limit of 40 bytes at line 2, column 1"},
      {"end tag", "<tv><a></a" + std::string(41, ' ') + "></tv>",
       "an end tag longer than the limit of 40 bytes at line 1, column 7"},
      {"comment", "<tv><!--" + past + "--></tv>",
       "a comment longer than the limit of 40 bytes at line 1, column 4"},
      {"processing instruction", "<tv><?pi " + past + "?></tv>",
       "a processing instruction longer than the limit of 40 bytes at line 1, column 4"},
      {"CDATA section", "<tv><u><![CDATA[" + past + "]]></u></tv>",
       "a CDATA section longer than the limit of 40 bytes at line 1, column 7"},
      {"text asked for", "<tv><t>" + past + "</t></tv>",
       "a text longer than the limit of 40 bytes at line 1, column 4"},
      {"text in pieces",
       "<tv><t>" + std::string(20, 'x') + "<b/>" + std::string(21, 'x') + "</t></tv>",
       "a text longer than the limit of 40 bytes at line 1, column 4"},
      {"text nobody asked for", "<tv><u>" + past + "</u></tv>", nullptr},
      {"tokens of exactly the limit",
       "<tv><t>" + std::string(40, 'x') + "</t><!--" + std::string(33, 'x') + "--></tv>", nullptr},
  };
  for (const Case& c : cases) {
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(cut.piece) +
                   ", blocks of " + std::to_string(cut.block));
      Read r = read(c.document, cut.piece, cut.block, {"t"}, {.maxTokenBytes = 40});
      if (!c.error) {
        EXPECT_FALSE(r.error) << *r.error;
      } else {
        ASSERT_TRUE(r.error);
        EXPECT_EQ(*r.error, c.error);
      }
    }
  }
}

// The token being read is charged to the account and released with the reader; an account
// spent by this reader or by anyone else stops it at the next block.
TEST(XmlStreamReaderTest, AMemoryAccountThatIsSpentStopsTheReading) {
  const std::string comment = "<tv>\n<!--" + std::string(64 * 1024, 'x') + "--></tv>";
  {
    MemoryAccount account(16 * 1024);
    Read r = read(comment, 1024, 1024, {}, {.memory = &account});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->substr(0, r.error->find(" at ")), "the memory budget is spent");
    EXPECT_TRUE(account.spent());
    EXPECT_GT(account.peak(), 16u * 1024) << "the comment held was charged";
    EXPECT_LT(account.peak(), 16u * 1024 + 2 * 1024) << "stopped within a block of the limit";
    EXPECT_EQ(account.held(), 0u) << "released with the reader";
  }
  {
    MemoryAccount account(1 << 30);
    Read r = read(comment, 1024, 1024, {}, {.memory = &account});
    EXPECT_FALSE(r.error) << *r.error;
    EXPECT_GE(account.peak(), 60u * 1024);
    EXPECT_EQ(account.held(), 0u);
  }
  {
    MemoryAccount account(1 << 30);
    account.spend();  // by another part of the same load
    Read r = read("<tv>\n<a/>\n<a/>\n</tv>", 4, 4, {}, {.memory = &account});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "the memory budget is spent at line 1, column 4");
  }
}

// The place of a failure, and the text of its line around it: cut to the excerpt's width around
// the failing byte at character boundaries, with control bytes shown as '?'. The excerpt is of
// what expat still holds, so only the whole document read at once is sure to show the whole line.
// After a failure the reader takes nothing more.
TEST(XmlStreamReaderTest, AFailedDocumentSaysWhereAndShowsTheLineAroundIt) {
  const std::string wide = std::string(150, 'a') + "\xc3\xa9" + std::string(150, 'b');
  struct Case {
    const char* name;
    std::string document;
    std::string error;
    long line;
    long column;
    std::string excerpt;
  };
  const Case cases[] = {
      {"a short line", "<tv>\n<a>\t\x01</a></tv>",
       "not well-formed (invalid token) at line 2, column 4", 2, 4, "<a>\t?</a></tv>"},
      // Columns count characters: the failing name stands at byte 307 of its line.
      {"a wide line, cut around the failure", "<tv>\n<t>" + wide + "</x>" + wide + "</t></tv>\n",
       "mismatched tag at line 2, column 306", 2, 306,
       "..." + std::string(48, 'b') + "</x>" + std::string(48, 'a') + "..."},
      {"a cut that would split a character",
       "<tv>\n<t>" + std::string(100, 'a') + "</x>" + std::string(47, 'b') + "\xc3\xa9" +
           std::string(100, 'c') + "</t></tv>",
       "mismatched tag at line 2, column 105", 2, 105,
       "..." + std::string(48, 'a') + "</x>" + std::string(47, 'b') + "..."},
  };
  for (const Case& c : cases) {
    for (const Cut& cut : {kCuts[0], kCuts[2]}) {
      const bool whole = cut.piece >= c.document.size() && cut.block >= c.document.size();
      SCOPED_TRACE(std::string(c.name) + (whole ? ", read at once" : ", read in small blocks"));
      Recorder recorder;
      XmlStreamReader reader(recorder, cut.block);
      bool fed = true;
      for (size_t at = 0; fed && at < c.document.size(); at += cut.piece) {
        fed = reader.feed(std::span<const char>(c.document)
                              .subspan(at, std::min(cut.piece, c.document.size() - at)));
      }
      if (fed) fed = reader.finish();
      EXPECT_FALSE(fed);
      ASSERT_TRUE(reader.error());
      EXPECT_EQ(*reader.error(), c.error);
      ASSERT_TRUE(reader.failurePlace());
      EXPECT_EQ(reader.failurePlace()->line, c.line);
      EXPECT_EQ(reader.failurePlace()->column, c.column);
      if (whole) {
        EXPECT_EQ(reader.failurePlace()->excerpt, c.excerpt);
      }
      EXPECT_LE(reader.failurePlace()->excerpt.size(), 3 + XmlStreamReader::kExcerptWidth + 3);
      const size_t events = recorder.events.size();
      EXPECT_FALSE(reader.feed(std::string_view("<more/>")));
      EXPECT_FALSE(reader.finish());
      EXPECT_EQ(*reader.error(), c.error) << "the first failure stays";
      EXPECT_EQ(recorder.events.size(), events);
    }
  }
}

// Blanks standing for bytes another reader read move the place as those bytes would, and the
// excerpt of a failure after them starts after them.
TEST(XmlStreamReaderTest, StandInsMoveThePlaceAndAreNeverShown) {
  struct Case {
    const char* name;
    size_t lineEnds;
    size_t columns;
    std::string error;
    std::string excerpt;
  };
  const Case cases[] = {
      {"on the line of the root", 0, 70'000, "mismatched tag at line 1, column 70015",
       "...<a></b></tv>"},
      {"lines below", 2, 3, "mismatched tag at line 3, column 8", "...<a></b></tv>"},
      {"at a line start", 1, 0, "mismatched tag at line 2, column 5", "<a></b></tv>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    XmlStreamReader reader(recorder, 1024);
    EXPECT_TRUE(reader.feed(std::string_view("<tv a=\"1\">")));
    EXPECT_TRUE(reader.feedStandIns('\n', c.lineEnds));
    EXPECT_TRUE(reader.feedStandIns(' ', c.columns));
    reader.feed(std::string_view("<a></b></tv>"));
    EXPECT_FALSE(reader.finish());
    ASSERT_TRUE(reader.error());
    EXPECT_EQ(*reader.error(), c.error);
    ASSERT_TRUE(reader.failurePlace());
    EXPECT_EQ(reader.failurePlace()->excerpt, c.excerpt);
    EXPECT_FALSE(reader.feedStandIns(' ', 1));
  }
}

}  // namespace
}  // namespace quillmoor::xml
