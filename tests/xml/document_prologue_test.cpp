// Where a document's prologue ends, and which documents may be cut into stretches at all.
#include "platform/xml/document_prologue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quillmoor::xml {
namespace {

using State = DocumentPrologue::State;

// What one scan came to, copied out so that a case can be checked after the DocumentPrologue is
// gone.
struct Scan {
  State state;
  size_t length = 0;
  std::string root;
  bool oneByte = false;
};

// Scans `document` in pieces of `piece` bytes, then ends it.
Scan scan(const std::string& document, size_t piece) {
  DocumentPrologue prologue;
  // Stops at the first piece that settles the answer, so the rest of the document is never handed
  // over. `piece` must not be zero, or `at` would stay where it is; the last piece is cut to what
  // is left.
  for (size_t at = 0; at < document.size() && prologue.state() == State::kNeedMore; at += piece) {
    prologue.scan(
        std::span<const char>(document).subspan(at, std::min(piece, document.size() - at)));
  }
  // Ending the scan settles a document that ran out inside its prologue: still kNeedMore after its
  // last byte, it becomes kRefused. An answer already reached stays.
  prologue.finish();
  return {prologue.state(), prologue.length(), prologue.rootName(), prologue.oneBytePerCharacter()};
}

TEST(DocumentPrologueTest, EndsAfterTheRootStartTagOrRefusesADocumentThatCannotBeCut) {
  // Enough of a body after the prologue that a parser fed byte by byte has read past its end.
  const std::string body = "<channel id=\"a\"/>" + std::string(200, '\n') + "</tv>";
  // The mark's three bytes count towards the length, which is why the case below expects
  // full.size(). The \xe9 in the last attribute is one character in windows-1252 but not valid
  // UTF-8 before a quote.
  const std::string full =
      "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
      "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
      "<!-- made by hand --><?stylesheet href=\"x\"?>\n"
      "<tv date=\"20250101\" source-info-name=\"caf\xe9\">";
  struct Case {
    const char* name;
    std::string document;
    State state;
    // Counted in bytes from the start of the document to just past the root's start tag: a 43-byte
    // declaration and "<tv>" give 47. It is not compared for a refused document, whose rows hold
    // 0.
    size_t length;         // of a prologue found
    bool oneByte = false;  // its characters are one byte each, not UTF-8
  };
  const Case cases[] = {
      {"the root alone", "<tv>" + body, State::kFound, 4},
      {"mark, declaration, DOCTYPE, comment, instruction and attributes", full + body,
       State::kFound, full.size(), true},
      {"ISO-8859-1 declared", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><tv>" + body,
       State::kFound, 47, true},
      {"UTF-8 declared in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?><tv>" + body,
       State::kFound, 42},
      {"a declaration without an encoding", "<?xml version=\"1.0\"?><tv>" + body, State::kFound,
       25},
      {"an empty root", "<tv/>" + std::string(200, '\n'), State::kFound, 5},
      {"UTF-16 by its byte-order mark", "\xff\xfe<\0t\0v\0>\0", State::kRefused, 0},
      {"UTF-16 by its zero bytes", std::string("\0<\0t\0v\0>", 8), State::kRefused, 0},
      {"UTF-16 by its declaration", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><tv>" + body,
       State::kRefused, 0},
      {"a prologue that does not parse", "<?xml version=\"1.0\"?><!-- -- --><tv>" + body,
       State::kRefused, 0},
      {"a prologue longer than the most accepted",
       "<!--" + std::string(DocumentPrologue::kMaxBytes, ' ') + "--><tv>" + body, State::kRefused,
       0},
      {"a document that ends inside its prologue", "<?xml version=\"1.0\"?>\n<t", State::kRefused,
       0},
  };
  for (const Case& c : cases) {
    // The answer must not depend on the cuts: the whole document at once carries the scan past the
    // prologue's end in one call, while pieces of 1 and 7 split tags and the declaration.
    for (size_t piece : {c.document.size(), size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Scan found = scan(c.document, piece);
      EXPECT_EQ(found.state, c.state);
      if (c.state == State::kFound) {
        EXPECT_EQ(found.length, c.length);
        EXPECT_EQ(found.root, "tv");
        EXPECT_EQ(found.oneByte, c.oneByte);
      }
    }
  }
}

TEST(DocumentPrologueTest, AnEndedScanKeepsItsAnswer) {
  DocumentPrologue prologue;
  const std::string document = "<tv a=\"1\">";
  // The first four bytes, "<tv ", leave the start tag open; the other six close it, so the length
  // is 10.
  EXPECT_EQ(prologue.scan(std::span<const char>(document).first(4)), State::kNeedMore);
  EXPECT_EQ(prologue.scan(std::span<const char>(document).subspan(4)), State::kFound);
  // The size is given because the text starts with zero bytes. Bytes after the answer change
  // neither the state, the length nor the root's name.
  EXPECT_EQ(prologue.scan(std::string_view("\0\0garbage", 9)), State::kFound);
  EXPECT_EQ(prologue.finish(), State::kFound);
  EXPECT_EQ(prologue.length(), document.size());
  EXPECT_EQ(prologue.rootName(), "tv");
}

}  // namespace
}  // namespace quillmoor::xml
