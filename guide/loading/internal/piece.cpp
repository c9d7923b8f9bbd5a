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

// The bytes b of a text with (b & kMask) == kValue, eight at a time: a byte-by-byte count cost as
// much as a tenth of a piece's parse. Each byte of `lanes` counts the matches met at its place, up
// to 255 words at a time; no population count, which x86-64's baseline lacks and does in a call.
template <unsigned char kMask, unsigned char kValue>
size_t countBytes(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  size_t count = 0;
  size_t at = 0;
  while (at + 8 <= text.size()) {
    uint64_t lanes = 0;
    for (int words = 0; words < 255 && at + 8 <= text.size(); ++words, at += 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + at, sizeof word);
      const uint64_t x = (word & (kOnes * kMask)) ^ (kOnes * kValue);  // zero where one matched
      // The high bit of each byte that is zero, and of no other, moved to the byte's low bit.
      lanes += ~(((x & kLow7) + kLow7) | x | kLow7) >> 7;
    }
    count += static_cast<size_t>(sumOfBytes(lanes));
  }
  for (; at < text.size(); ++at) count += (static_cast<unsigned char>(text[at]) & kMask) == kValue;
  return count;
}

// Where a text moves the XML parser's place: line ends as it counts them (LF, CR LF and a lone CR
// each end one line), and its column after them, in characters. Most guides have no CR at all:
// then a plain count of LF bytes does.
void advanceOver(std::string_view text, bool oneBytePerCharacter, size_t& lineEnds,
                 size_t& column) {
  const bool anyCr = text.find('\r') != std::string_view::npos;
  size_t count = 0;
  if (!anyCr) {
    count = countBytes<0xFF, '\n'>(text);
  } else {
    for (size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\n') {
        ++count;
      } else if (text[at] == '\r') {
        ++count;
        if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
      }
    }
  }
  const size_t lastEnd = count == 0 ? std::string_view::npos
                         : anyCr    ? text.find_last_of("\r\n")
                                    : text.rfind('\n');
  const std::string_view tail = lastEnd == std::string_view::npos ? text : text.substr(lastEnd + 1);
  lineEnds = count;
  // A UTF-8 character is one column whatever its length: its continuation bytes do not count.
  column = oneBytePerCharacter ? tail.size() : tail.size() - countBytes<0xC0, 0x80>(tail);
}

// Allocates blocks of at least kLeastBytes.
template <typename T>
struct PastThreadCache {
  static constexpr size_t kLeastBytes = 1536;
  using value_type = T;
  PastThreadCache() = default;
  template <typename U>
  explicit PastThreadCache(const PastThreadCache<U>&) {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new(std::max(n * sizeof(T), kLeastBytes)));
  }
  void deallocate(T* block, size_t) { ::operator delete(block); }
  template <typename U>
  bool operator==(const PastThreadCache<U>&) const {
    return true;
  }
};

}  // namespace

std::shared_ptr<Piece> makePiece(MemoryAccount* memory) {
  return std::allocate_shared<Piece>(PastThreadCache<Piece>(), memory);
}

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
  advanceOver(piece.index == 0 ? bytes.substr(frame.prologue.size()) : bytes,
              frame.oneBytePerCharacter, piece.lineEnds, piece.column);
  if (piece.index == 0) piece.declaredEncoding = parser.declaredEncoding();
}

}  // namespace quillmoor::guide::internal
