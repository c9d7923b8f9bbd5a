#include "guide/loading/internal/piece.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "guide/loading/internal/xmltv_handler.h"
#include "platform/xml/xml_stream_reader.h"

namespace quillmoor::guide::internal {

namespace {

// A piece's parser gets its bytes in blocks of at most this much: expat copies each block into a
// buffer of its own, which every parser at work holds (on 15 cores, 15 of them), and smaller
// blocks cost it no more instructions. A piece that fails is read again sequentially, so its
// blocks never change an outcome.
constexpr size_t kPieceBlockBytes = 16 * 1024;

// The sum of a word's eight bytes, each at most 255.
uint64_t sumOfBytes(uint64_t lanes) {
  constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  lanes = (lanes & kEvenBytes) + ((lanes >> 8) & kEvenBytes);  // four sums of at most 510
  return (lanes * 0x0001000100010001ull) >> 48;
}

// The LF bytes of a text, eight at a time: a byte-by-byte count cost as much as a tenth of a
// piece's parse. Each byte of `lanes` counts the LFs met at its place, up to 255 words at a time;
// no population count, which x86-64's baseline lacks and does in a call.
size_t countNewlines(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  size_t count = 0;
  size_t at = 0;
  while (at + 8 <= text.size()) {
    uint64_t lanes = 0;
    for (int words = 0; words < 255 && at + 8 <= text.size(); ++words, at += 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + at, sizeof word);
      const uint64_t x = word ^ (kOnes * '\n');  // a zero byte where an LF was
      // The high bit of each byte that is zero, and of no other, moved to the byte's low bit.
      lanes += ~(((x & kLow7) + kLow7) | x | kLow7) >> 7;
    }
    count += static_cast<size_t>(sumOfBytes(lanes));
  }
  for (; at < text.size(); ++at) count += text[at] == '\n';
  return count;
}

// Line ends as the XML parser counts them: LF, CR LF and a lone CR each end one line. Most guides
// have no CR at all: then a plain count of LF bytes does.
size_t countLineEnds(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return countNewlines(text);
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n') {
      ++count;
    } else if (text[at] == '\r') {
      ++count;
      if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
    }
  }
  return count;
}

}  // namespace

void parsePiece(Piece& piece, const DocumentFrame& frame, Instant loadTime,
                const ParallelReadOptions& options, SharedTextPool& texts, ChannelKeyTable& keys) {
  RecordBatchMaker maker(loadTime, texts, keys);
  if (!options.watchedIds.empty()) maker.watch(options.watchedIds);
  XmltvHandler handler(RecordSink{[&maker](Channel c) { maker.addChannel(std::move(c)); },
                                  [&maker](const Programme& p) { maker.addProgramme(p); }},
                       options.memory);
  xml::XmlStreamReader parser(handler, std::min(options.xmlBlockSize, kPieceBlockBytes),
                              {options.maxTokenBytes, options.memory});
  std::string_view bytes = piece.bytes;
  if (piece.index > 0) parser.feed(frame.prologue);
  parser.feed(bytes);
  if (!piece.last) parser.feed(frame.closing);
  parser.finish();
  piece.ok = !parser.error() && !handler.failure();
  if (!piece.ok) return;
  piece.batch = maker.take();
  piece.charge.set(piece.bytes.size() + piece.batch.heldBytes);
  piece.sawChannel = handler.sawChannel();
  piece.sawProgramme = handler.sawProgramme();
  piece.lineEnds = countLineEnds(piece.index == 0 ? bytes.substr(frame.prologue.size()) : bytes);
  if (piece.index == 0) piece.declaredEncoding = parser.declaredEncoding();
}

}  // namespace quillmoor::guide::internal
