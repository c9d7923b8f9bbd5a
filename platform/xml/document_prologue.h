// Finds where a document's prologue ends: the bytes up to and including the root element's start
// tag (byte-order mark, XML declaration, DOCTYPE, comments and processing instructions before it).
// Readers that parse stretches of one document apart give each stretch this prologue first, so
// that every stretch is read in the document's own encoding and declarations.
//
// Only documents whose bytes can be cut safely are accepted: an ASCII-compatible encoding (UTF-8,
// US-ASCII, ISO-8859-1, the single-byte charsets), so that a byte '<' or a newline is that
// character wherever it stands. UTF-16 (by byte-order mark, declaration or zero bytes), a
// prologue longer than kMaxBytes, and a prologue that does not parse are refused: read such a
// document in one piece. One thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace quillmoor::xml {

class DocumentPrologue {
 public:
  static constexpr size_t kMaxBytes = 64 * 1024;
  enum class State { kNeedMore, kFound, kRefused };

  DocumentPrologue();
  ~DocumentPrologue();
  DocumentPrologue(const DocumentPrologue&) = delete;
  DocumentPrologue& operator=(const DocumentPrologue&) = delete;

  // Scans the next bytes of the document (all bytes from the first, in order, across calls).
  State scan(std::span<const char> bytes);
  // The document ended: a prologue still incomplete is refused.
  State finish();
  State state() const { return state_; }

  // When found: the prologue's length in bytes, and the root element's name.
  size_t length() const { return length_; }
  const std::string& rootName() const { return rootName_; }
  // When found: each byte of the document is one character (its declaration names ISO-8859-1,
  // US-ASCII or a single-byte charset); otherwise its characters are UTF-8. A parser's columns
  // count characters.
  bool oneBytePerCharacter() const { return oneBytePerCharacter_; }

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  State state_ = State::kNeedMore;
  size_t scanned_ = 0;
  size_t length_ = 0;
  std::string rootName_;
  bool oneBytePerCharacter_ = false;
  std::string head_;  // the first bytes, for the encoding check
};

}  // namespace quillmoor::xml
