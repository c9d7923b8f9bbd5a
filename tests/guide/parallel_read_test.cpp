// The parallel reading of a guide body gives exactly what one sequential parser gives, for
// documents read in many pieces, documents whose cuts fall where they cannot, faulty documents
// (the failure text and position included), encodings that are not cut, and compressed bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "guide/loading/parallel_xmltv_reader.h"
#include "read_equivalence.h"
#include "tests/support/compression.h"

namespace quillmoor::guide {
namespace {

using testkit::readInPieces;
using testkit::readSequentially;

const Instant kNow = Instant(std::chrono::seconds(1735732800));  // 2025-01-01 12:00:00 UTC

// A guide of `channels` channels, each with `perChannel` programmes (half of them ended at kNow),
// one element a line; `between` goes between the channels and the programmes, and `inside` into
// one programme three quarters of the way through.
std::string guide(int channels, int perChannel, std::string_view between = "",
                  std::string_view inside = "", std::string_view lineEnd = "\n") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  xml += lineEnd;
  xml += "<tv generator-info-name=\"test\">";
  xml += lineEnd;
  for (int c = 0; c < channels; ++c) {
    xml += "  <channel id=\"ch" + std::to_string(c) + "\"><display-name>Channel é " +
           std::to_string(c) + "</display-name><icon src=\"i" + std::to_string(c) +
           ".png\"/></channel>";
    xml += lineEnd;
  }
  xml += between;
  int n = 0;
  for (int p = 0; p < perChannel; ++p) {
    for (int c = 0; c < channels; ++c, ++n) {
      const int hour = 6 + p % 12;
      const std::string start = "202501011" + std::to_string(hour % 10) + "0000 +0000";
      xml += "<programme start=\"" + start + "\" stop=\"2025010" + std::to_string(1 + p % 2) +
             "130000 +0000\" channel=\"ch" + std::to_string(c) + "\"><title>Show " +
             std::to_string(n) + " &amp; more</title><desc>About <![CDATA[<it>]]> " +
             std::to_string(n) + "</desc>" +
             (n == channels * perChannel * 3 / 4 ? std::string(inside) : "") + "</programme>";
      xml += lineEnd;
    }
  }
  return xml + "</tv>" + std::string(lineEnd);
}

// `text` `times` times over.
std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A guide written on one line, as guide() makes it.
std::string oneLine(std::string_view between = "", std::string_view inside = "") {
  return guide(7, 40, between, inside, "");
}

ParallelReadOptions small(int parsers = 3) {
  ParallelReadOptions options;
  options.parsers = parsers;
  options.pieceBytes = 2000;
  options.xmlBlockSize = 1024;
  options.watchedIds = {"ch1", "CH2", "nowhere"};
  return options;
}

void expectSameRead(const std::string& body, ParallelReadOptions options = small()) {
  const auto sequential = readSequentially(body, kNow, options.xmlBlockSize, options.maxTokenBytes);
  const auto parallel = readInPieces(body, kNow, options);
  EXPECT_EQ(parallel, sequential) << "parallel: " << parallel.describe()
                                  << "\nsequential: " << sequential.describe();
  // The figures a load reports are those of one parser too.
  ParallelReadOptions one = options;
  one.parsers = 1;
  EXPECT_EQ(parallel.figures, readInPieces(body, kNow, one).figures);
}

TEST(ParallelRead, ReadsLikeOneParserWhateverTheDocumentHolds) {
  const std::string good = guide(7, 40);
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"well-formed", good},
      {"CR LF line ends", guide(7, 40, "", "", "\r\n")},
      {"lone CR line ends", guide(7, 40, "", "", "\r")},
      {"one line", oneLine()},
      {"a comment across cuts",
       guide(7, 40, "<!--\n<programme channel=\"ch1\" stop=\"20250102000000 +0000\"/>\n-->\n")},
      {"a duplicate id and undeclared channels",
       guide(7, 40,
             "<channel id=\"CH1\"><display-name>again</display-name></channel>\n"
             "<programme stop=\"20250102130000 +0000\" channel=\"ghost\"/>\n"
             "<programme stop=\"20250102130000 +0000\" channel=\"ghost\"/>\n"
             "<programme stop=\"not a time\" channel=\"ch2\"/>\n"
             "<programme stop=\"20250102130000 +0000\" channel=\"spectre\"/>\n")},
      {"a CDATA section across cuts", guide(7, 40, "", "<![CDATA[\n<programme x=\"1\">\n]]>")},
      {"a nested programme at a line start", guide(7, 40, "", "<sub>\n<programme/>\n</sub>")},
      {"a processing instruction across cuts", guide(7, 40, "<?pi\n<channel id=\"z\">\n?>\n")},
      {"a mismatched tag late on", guide(7, 40, "", "<b></i>")},
      {"an undefined entity late on", guide(7, 40, "", "&nope;")},
      {"a channel without display-name late on", guide(7, 40, "<channel id=\"late\"/>\n")},
      {"junk after the root", good + "<tv/>\n"},
      {"cut off in the middle", good.substr(0, good.size() * 2 / 3)},
      {"cut off inside a tag", good.substr(0, good.rfind("<programme") + 12)},
      {"no programme", guide(7, 0)},
      {"no channel", guide(0, 10)},
      {"root is not tv", "<guide>\n<programme/>\n</guide>\n"},
      {"empty root element", "<tv/>\n<programme stop=\"x\"/>\n"},
      {"invalid UTF-8 late on", guide(7, 40, "", "\xC3(")},
      {"a DOCTYPE with an external subset",
       "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n" + good.substr(good.find("<tv"))},
      {"an entity declaration",
       "<!DOCTYPE tv [<!ENTITY e \"x\">]>\n" + good.substr(good.find("<tv"))},
      {"Latin-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv>\n<channel "
       "id=\"\xE9\"><display-name>\xE9t\xE9</display-name></channel>\n" +
           good.substr(good.find("<programme"))},
      {"windows-1252 declared",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<tv>\n<channel "
       "id=\"ch1\"><display-name>\x80</display-name></channel>\n" +
           good.substr(good.find("<programme"))},
      // On one line, a tag after a '>' is cut before even where it is no child of the root. Each
      // of these runs longer than a piece, so that a cut falls inside.
      {"one line: tags in a comment",
       oneLine("<!--" +
               repeated("<b> <programme channel=\"ch1\" stop=\"20250102000000 +0000\"/>", 60) +
               "-->")},
      {"one line: tags in a CDATA section",
       oneLine("", "<![CDATA[" + repeated("x> <programme x=\"1\">", 120) + "]]>")},
      {"one line: tags in a processing instruction",
       oneLine("<?pi " + repeated("a> <channel id=\"z\">", 120) + "?>")},
      {"one line: nested programmes after a '>' in a text",
       oneLine("", "<sub>" + repeated("a > <programme/>", 150) + "</sub>")},
      {"one line: a '>' in an attribute value before a child",
       oneLine(repeated("<x a=\">\"/> <channel id=\"a>\"><display-name>></display-name></channel>",
                        40))},
      {"one line: a tag in an attribute value", oneLine("", "<sub a=\"x> <programme \"/>")},
      {"one line, Latin-1 with bytes that would continue UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><tv><channel "
       "id=\"ch1\"><display-name>\xB0\xE9t\xE9\xA0</display-name></channel>" +
           [] {
             const std::string late = oneLine("", "<b></i>");
             return late.substr(late.find("<programme"));
           }()},
      {"one line, UTF-8 declared in lower case",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + oneLine("", "<b></i>").substr(38)},
      {"UTF-16 with a byte-order mark", std::string("\xFF\xFE<\0t\0v\0>\0\n\0<\0/\0t\0v\0>\0", 20)},
      {"an empty body", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameRead(c.body);
  }
  // With every line end, and none: a fault late on is told at its line and column, whichever
  // pieces came before it.
  for (std::string_view lineEnd : {"\n", "\r\n", "\r", ""}) {
    for (std::string_view fault : {"<b></i>", "\xC3(", "&nope;", "<channel id=\"late\"/>"}) {
      SCOPED_TRACE(::testing::Message() << "line end " << lineEnd.size() << ", " << fault);
      expectSameRead(guide(7, 40, "", fault, lineEnd));
    }
  }
  // Pieces of many kilobytes: the line ends, or the characters of one line, before a late fault
  // are counted over long runs.
  ParallelReadOptions large = small();
  large.pieceBytes = 16 * 1024;
  expectSameRead(guide(7, 600, "", "<b></i>"), large);
  expectSameRead(guide(7, 600, "", "<b></i>", ""), large);
}

// A token past the limit fails the document with a line naming the limit and where the token
// starts, whether it lies inside one piece, across the cuts, or is too long for any piece; one
// just at the limit reads. Every block size gives the same outcome.
TEST(ParallelRead, TokensPastTheLimitFailAsInOneRead) {
  constexpr size_t kLimit = 1536;
  auto padded = [](std::string open, size_t length, std::string close, char fill = 'x') {
    return open + std::string(length - open.size() - close.size(), fill) + close;
  };
  auto displayName = [](std::string text) {
    return "<channel id=\"long\"><display-name>" + text + "</display-name></channel>\n";
  };
  struct Case {
    const char* name;
    std::string between;  // after the channels
    std::string inside;   // inside a programme late on
    std::string error;    // the start of the failure, or empty when read
  };
  const Case cases[] = {
      {"a comment", padded("<!--", kLimit + 1, "-->") + "\n", "",
       "a comment longer than the limit of 1.5 KiB at line 10, column 0"},
      {"a comment just at the limit", padded("<!--", kLimit, "-->") + "\n", "", ""},
      {"a comment too long for any piece", padded("<!--", 40 * kLimit, "-->") + "\n", "",
       "a comment longer than the limit of 1.5 KiB at line 10, column 0"},
      {"a processing instruction", "", padded("<?pi ", kLimit + 1, "?>"),
       "a processing instruction longer than the limit of 1.5 KiB at line"},
      {"a CDATA section nobody reads", "", padded("<![CDATA[", kLimit + 1, "]]>"),
       "a CDATA section longer than the limit of 1.5 KiB at line"},
      {"a start tag", "", padded("<sub a=\"", kLimit + 1, "\"/>"),
       "a start tag longer than the limit of 1.5 KiB at line"},
      {"an end tag", "", padded("<sub></sub", kLimit + 6, ">", ' '),
       "an end tag longer than the limit of 1.5 KiB at line"},
      {"a display name", displayName(std::string(kLimit + 1, 'x')), "",
       "a text longer than the limit of 1.5 KiB at line 10, column 19"},
      {"a display name just at the limit", displayName(std::string(kLimit, 'x')), "", ""},
      {"a display name in CDATA sections",
       displayName(padded("<![CDATA[", 1000, "]]>") + padded("<![CDATA[", 1000, "]]>")), "",
       "a text longer than the limit of 1.5 KiB at line 10, column 19"},
  };
  for (const Case& c : cases) {
    // On one line the place differs: the failure is checked up to it.
    for (std::string_view lineEnd : {"\n", ""}) {
      SCOPED_TRACE(std::string(c.name) + (lineEnd.empty() ? ", one line" : ""));
      const std::string body = guide(7, 40, c.between, c.inside, lineEnd);
      const std::string error =
          lineEnd.empty() ? c.error.substr(0, c.error.find(" at line")) : c.error;
      for (size_t block : {size_t{1}, size_t{7}, size_t{1024}, size_t{64 * 1024}}) {
        SCOPED_TRACE(block);
        ParallelReadOptions options = small();
        options.maxTokenBytes = kLimit;
        options.xmlBlockSize = block;
        const auto sequential = readSequentially(body, kNow, block, kLimit);
        if (error.empty()) {
          EXPECT_EQ(sequential.error, "");
        } else {
          EXPECT_EQ(sequential.error.substr(0, error.size()), error) << sequential.error;
        }
        const auto parallel = readInPieces(body, kNow, options);
        EXPECT_EQ(parallel, sequential) << parallel.describe();
      }
    }
  }
}

TEST(ParallelRead, GzipAndXzBodiesReadAsTheirDocument) {
  const std::string body = guide(5, 60);
  const auto sequential = readSequentially(body, kNow, small().xmlBlockSize);
  ASSERT_TRUE(sequential.error.empty());
  EXPECT_EQ(readInPieces(testing::gzipCompress(body), kNow, small(), 333), sequential);
  EXPECT_EQ(readInPieces(testing::xzCompress(body), kNow, small(), 333), sequential);
  // Damaged compressed data fails as such.
  EXPECT_EQ(readInPieces(testing::gzipCompress(body).substr(0, 500), kNow, small()).error,
            "the gzip data is cut short");
}

TEST(ParallelRead, OneToFourParsersGiveOneOutcome) {
  const std::string body = guide(9, 50);
  for (int parsers = 1; parsers <= 4; ++parsers) {
    SCOPED_TRACE(parsers);
    expectSameRead(body, small(parsers));
  }
}

// The cuts really happen, and only a faulty piece sends the reading back to one parser, from
// that piece on.
TEST(ParallelRead, CutsWellFormedBodiesAndFallsBackFromTheFirstFaultyPiece) {
  auto figures = [](const std::string& body) {
    ParallelXmltvReader reader(kNow, small());
    for (size_t at = 0; at < body.size(); at += 4096) {
      reader.feed(
          std::span<const char>(body).subspan(at, std::min<size_t>(4096, body.size() - at)));
    }
    reader.finish();
    return reader.pieceFigures();
  };
  const auto good = figures(guide(7, 40));
  EXPECT_GT(good.pieces, 10);
  EXPECT_EQ(good.sequentialFrom, -1);
  const auto faulty = figures(guide(7, 40, "", "<b></i>"));
  EXPECT_GE(faulty.sequentialFrom, 0);
  // A guide on one line is cut too; a tag after a '>' in a comment is cut before, and found out.
  const auto oneLineGood = figures(oneLine());
  EXPECT_GT(oneLineGood.pieces, 10);
  EXPECT_EQ(oneLineGood.sequentialFrom, -1);
  const auto inComment = figures(oneLine("", "<!--" + repeated("<b> <programme/>", 200) + "-->"));
  EXPECT_GT(inComment.sequentialFrom, 0);
  const auto unsafe = figures(std::string("\xFF\xFE<\0t\0v\0/\0>\0", 12));
  EXPECT_EQ(unsafe.pieces, 0);
  EXPECT_EQ(unsafe.sequentialFrom, 0);
}

// The load puts each layer's part of its figures together once it knows how it ended: each part
// as its layer gave it; a load that stored nothing kept nothing; a document read that declares no
// channel leaves every programme not dropped for its times to an undeclared channel.
TEST(LoadFigures, TheLoadPutsThePartsTogetherByHowItEnded) {
  TransferFigures transfer;
  transfer.bytesReceived = 40;
  transfer.memoryPeak = 7;
  transfer.bodyOrigin.emplace();  // from the network
  BodyFigures body{compression::Format::kGzip};
  DocumentFigures document;
  document.bytesOfXml = 100;
  document.encoding = "ISO-8859-1";
  RecordFigures declared;
  declared.channelsDeclared = 1;
  declared.declaredIds = {"a"};
  declared.programmesRead = 9;
  declared.programmesKept = 4;
  declared.droppedEnded = 2;
  declared.droppedStopNotATime = 1;
  declared.watched = {{"a", 3, 1, 0, 2}};
  RecordFigures undeclared;  // no channel, programmes read but cut off before their tally
  undeclared.programmesRead = 9;
  undeclared.droppedEnded = 2;
  undeclared.droppedStopNotATime = 1;

  using Ending = GuideLoadFigures::Ending;
  struct Case {
    const char* name;
    const RecordFigures& records;
    Ending ending;
    size_t kept;
    size_t undeclared;
  };
  const Case cases[] = {
      {"stored", declared, Ending::kStored, 4, 0},
      {"read failed", declared, Ending::kReadFailed, 0, 0},
      {"transfer failed after the read", declared, Ending::kNotRead, 0, 0},
      {"no channel, read failed", undeclared, Ending::kReadFailed, 0, 6},
      {"no channel, stored", undeclared, Ending::kStored, 0, 6},
      {"no channel, not read", undeclared, Ending::kNotRead, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GuideLoadFigures f =
        GuideLoadFigures::whole(transfer, body, document, c.records, c.ending);
    EXPECT_EQ(f.programmesKept, c.kept);
    EXPECT_EQ(f.droppedChannelNotDeclared, c.undeclared);
    EXPECT_EQ(f.programmesRead, 9u);
    EXPECT_EQ(f.droppedEnded, 2u);
    EXPECT_EQ(f.declaredIds, c.records.declaredIds);
    EXPECT_EQ(f.watched.size(), c.records.watched.size());
    EXPECT_EQ(f.bytesOfXml, 100u);
    EXPECT_EQ(f.encoding, "ISO-8859-1");
    EXPECT_FALSE(f.failurePlace);
    EXPECT_EQ(f.compression, compression::Format::kGzip);
    EXPECT_EQ(f.bytesReceived, 40u);
    EXPECT_EQ(f.memoryPeak, 7u);
    ASSERT_TRUE(f.bodyOrigin);
    EXPECT_EQ(f.bodyOrigin->source, UrlSession::BodySource::kNetwork);
  }
}

}  // namespace
}  // namespace quillmoor::guide

namespace quillmoor::guide {
namespace {

// The ids of this process's threads.
std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// The threads there are halfway through a read on four parsers.
std::set<std::string> threadsHalfwayThrough(const std::string& body) {
  ParallelXmltvReader reader(kNow, small(4));
  EXPECT_TRUE(reader.feed(std::span(body).first(body.size() / 2)));
  EXPECT_GT(reader.pieceFigures().pieces, 4);
  std::set<std::string> ids = threadIds();
  EXPECT_TRUE(reader.feed(std::span(body).subspan(body.size() / 2)));
  EXPECT_FALSE(reader.finish().failure());
  return ids;
}

// Reads start no threads of their own: every read parses on the process's parser threads, the
// same from one read to the next, and no more of them than processParserThreads().
TEST(ParallelRead, ReadsShareTheProcesssParserThreads) {
  const std::string body = guide(7, 40);
  // The thread sanitizer starts a thread of its own when the process makes its first: one made
  // and joined first keeps it out of the count.
  std::thread([] {}).join();
  const std::set<std::string> before = threadIds();
  const std::set<std::string> first = threadsHalfwayThrough(body);
  EXPECT_LE(first.size() - before.size(), static_cast<size_t>(processParserThreads()));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(threadsHalfwayThrough(body), first);
  EXPECT_EQ(threadIds(), first);
}

// What a load keeps in flight follows its budget and its document's size, whatever the parsers:
// a 12 MB guide never has more than 750 KB of pieces in flight, even on 64 parsers.
TEST(ParallelRead, BytesInFlightFollowTheBudgetAndTheDocumentNotTheParsers) {
  constexpr uint64_t kMiB = 1 << 20;
  constexpr uint64_t kNoLimit = uint64_t{1} << 40;
  struct Case {
    const char* name;
    uint64_t budget;
    std::optional<uint64_t> document;
    int parsers;
    uint64_t inFlight;  // bytesInFlightFor
  };
  const Case cases[] = {
      {"a 12 MB guide on 64 parsers", kNoLimit, 12'000'000, 64, 750'000},
      {"a 12 MB guide on 2 parsers", kNoLimit, 12'000'000, 2, 750'000},
      {"a 150 MB guide on 64 parsers", kNoLimit, 150'000'000, 64, 9'375'000},
      {"a 750 MB guide on 64 parsers", kNoLimit, 750'000'000, 64, 16 * kMiB},
      {"a guide of no known size", kNoLimit, std::nullopt, 15, 16 * kMiB},
      {"a 64 MiB budget", 64 * kMiB, 150'000'000, 15, 4 * kMiB},
      {"a tiny guide", kNoLimit, 3'000, 15, 64 * 1024},
      {"a 64 KiB budget", 64 * 1024, 150'000'000, 15, 4 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParallelReadOptions options;
    options.parsers = c.parsers;
    fitToBudget(options, c.budget, c.document);
    EXPECT_EQ(options.bytesInFlight, c.inFlight);
    EXPECT_EQ(bytesInFlightFor(c.budget, c.document), c.inFlight);
    EXPECT_EQ(options.parsers, c.parsers);
    EXPECT_GE(options.maxPiecesInFlight, 2);
    EXPECT_LE(options.pieceBytes * static_cast<uint64_t>(options.maxPiecesInFlight),
              std::max<uint64_t>(c.inFlight, 2 * 1024));
  }
  // Left to choose, a load under a tiny budget reads on one parser; the parsers never outnumber
  // the process's threads.
  ParallelReadOptions chosen;
  chosen.parsers = 0;
  fitToBudget(chosen, 64 * 1024, std::nullopt);
  EXPECT_EQ(chosen.parsers, 1);
  chosen.parsers = 0;
  fitToBudget(chosen, kNoLimit, std::nullopt);
  EXPECT_GE(chosen.parsers, 1);
  EXPECT_LE(chosen.parsers, processParserThreads());
}

}  // namespace
}  // namespace quillmoor::guide
