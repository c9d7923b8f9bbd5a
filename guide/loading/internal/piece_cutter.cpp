#include "guide/loading/internal/piece_cutter.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace quillmoor::guide::internal {

namespace {

// A piece never grows past this many times the asked-for length without a cut: beyond it the
// rest of the body is read sequentially.
constexpr size_t kMaxPieceFactor = 8;

bool isNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where a piece may end, before a `programme` or `channel` start tag of the root: just after the
// newline when the tag opens its line (after spaces and tabs), so that the next piece starts a
// line; else just before the tag when it follows the end of a tag ('>', perhaps blanks between),
// as in a guide written on one line. A tag is not always a child of the root there (it may stand
// in a comment, say): the piece then fails to parse, and the reader takes over (see
// parallel_xmltv_reader.h). Searches `text` for a cut at or after `least` (at least 1) from
// `from`; npos when none is found yet, with `resume` set to where the next search must start
// once more bytes have come.
size_t findCut(std::string_view text, size_t from, size_t least, size_t& resume) {
  static constexpr std::string_view kNames[] = {"programme", "channel"};
  constexpr size_t kLongest = 1 + 9 + 1;  // '<', "programme", the byte after the name
  for (size_t at = std::max(from, least);;) {
    const size_t open = text.find('<', at);
    if (open == std::string_view::npos) {
      resume = text.size();
      return open;
    }
    if (open + kLongest > text.size()) {
      resume = open;  // too few bytes to tell yet
      return std::string_view::npos;
    }
    at = open + 1;
    const bool named = std::any_of(std::begin(kNames), std::end(kNames), [&](std::string_view n) {
      return text.compare(open + 1, n.size(), n) == 0 && isNameEnd(text[open + 1 + n.size()]);
    });
    if (!named) continue;
    size_t before = open;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
    size_t cut = std::string_view::npos;
    if (before > 0 && text[before - 1] == '\n') {
      cut = before;
    } else {
      while (before > 0 && isBlank(text[before - 1])) --before;
      if (before > 0 && text[before - 1] == '>') cut = open;
    }
    if (cut != std::string_view::npos && cut >= least) return cut;
  }
}

}  // namespace

PieceCutter::Cut PieceCutter::add(std::span<const char> bytes) {
  cut_ = false;
  if (cutting_) {
    // Copied as next() cuts, into pieces with room for them: appended whole, a chunk larger than
    // a piece's room would double it, and the piece would hold that room while it waits.
    pending_ = std::string_view(bytes.data(), bytes.size());
    return Cut::kPiece;
  }
  current_.append(bytes.data(), bytes.size());
  if (!charge_.set(current_.size())) return Cut::kOverBudget;
  switch (prologue_.scan(bytes)) {
    case xml::DocumentPrologue::State::kNeedMore:
      return Cut::kNeedMore;
    case xml::DocumentPrologue::State::kRefused:
      return Cut::kCannotCut;
    case xml::DocumentPrologue::State::kFound:
      break;
  }
  frame_.prologue = current_.substr(0, prologue_.length());
  frame_.closing = "</" + prologue_.rootName() + ">";
  frame_.oneBytePerCharacter = prologue_.oneBytePerCharacter();
  searchFrom_ = prologue_.length();
  leastCut_ = std::max(pieceBytes_, prologue_.length() + 1);  // the first piece holds a child
  cutting_ = true;
  return Cut::kPiece;
}

PieceCutter::Cut PieceCutter::next(std::string& piece) {
  // The bytes left after a cut are charged once the piece is on its way.
  if (cut_) {
    cut_ = false;
    if (!charge_.set(current_.size())) return Cut::kOverBudget;
  }
  for (;;) {
    if (current_.size() >= pieceBytes_) {
      size_t resume = 0;
      const size_t cut = findCut(current_, searchFrom_, leastCut_, resume);
      if (cut != std::string::npos) return cutAt(cut, piece);
      searchFrom_ = resume;
      if (current_.size() > kMaxPieceFactor * pieceBytes_) return Cut::kCannotCut;
    }
    if (pending_.empty()) return Cut::kNeedMore;
    // As much as the piece has room for; past its room (no cut came yet), the room doubles.
    const size_t room = current_.capacity() - current_.size();
    const size_t take =
        std::min(pending_.size(), room > 0 ? room : std::max<size_t>(current_.size(), 4096));
    current_.append(pending_.substr(0, take));
    pending_.remove_prefix(take);
    if (!charge_.set(current_.size())) return Cut::kOverBudget;
  }
}

PieceCutter::Cut PieceCutter::cutAt(size_t cut, std::string& piece) {
  // The next piece gets its room at once: grown by doubling, a piece would leave the heap a
  // trail of the smaller buffers it outgrew, and hold twice its size.
  std::string rest;
  rest.reserve(std::max(pieceBytes_ + pieceBytes_ / 8, current_.size() - cut));
  rest.append(current_, cut);
  current_.resize(cut);
  piece = std::exchange(current_, std::move(rest));
  searchFrom_ = 0;
  leastCut_ = pieceBytes_;
  cut_ = true;
  return Cut::kPiece;
}

std::string PieceCutter::takeRest() {
  current_.append(pending_);
  pending_ = std::string_view();
  charge_.set(current_.size());
  return std::exchange(current_, std::string());
}

PieceCutter::Cut PieceCutter::end() {
  if (cutting_) return Cut::kPiece;
  prologue_.finish();
  return Cut::kCannotCut;
}

void PieceCutter::drop() {
  current_ = std::string();
  pending_ = std::string_view();
  charge_.set(0);
}

}  // namespace quillmoor::guide::internal
