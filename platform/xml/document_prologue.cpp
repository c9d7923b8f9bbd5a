/*
 * Finds the first start tag of an XML document by feeding its bytes to expat in chunks. The
 * callbacks in Parser note what they learn and stop expat; scan then turns those notes into a
 * state and copies out the root's name, the prologue's length and the charset flag. Found and
 * refused are final, and further calls to scan just repeat them. finish is for the end of the
 * input, where still needing more becomes a refusal.
 */
#include "platform/xml/document_prologue.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/xml/internal/single_byte_charset.h"

namespace quillmoor::xml {

namespace {

// Matches prefixes of the upper-cased name, so "utf-16le" counts, and so do UCS and UTF-32 names.
// Null, a declaration that names no encoding, does not.
bool namesUtf16(const char* encoding) {
  if (!encoding) return false;
  std::string name(encoding);
  // toupper is undefined for negative values, which a plain char above 127 may be; hence the cast
  // to unsigned char.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name.starts_with("UTF-16") || name.starts_with("UTF16") || name.starts_with("UCS") ||
         name.starts_with("UTF-32") || name.starts_with("UTF32");
}

// True when the first bytes show a UTF-16 (or wider) document: a byte-order mark or zero bytes.
bool looksWide(std::string_view head) {
  if (head.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(head[0]);
    const auto b1 = static_cast<unsigned char>(head[1]);
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE)) return true;
  }
  // Without a byte-order mark, "<" in UTF-16 is 3C 00 or 00 3C, so a zero byte gives it away.
  return head.find('\0') != std::string_view::npos;
}

// expat reads a document as UTF-8 unless its declaration names another encoding; it knows the
// name "UTF-8" in any case, and every other name accepted here is a single-byte charset's.
bool namesUtf8(const char* encoding) {
  if (!encoding) return true;
  std::string name(encoding);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "UTF-8";
}

}  // namespace

// The callbacks get this object's address as expat's user data, so it must stay in place for as
// long as the expat parser is used.
struct DocumentPrologue::Parser {
  XML_Parser expat = nullptr;
  bool found = false;
  bool wide = false;
  bool oneByte = false;
  size_t end = 0;
  std::string root;

  static void onStart(void* data, const XML_Char* name, const XML_Char**) {
    auto* self = static_cast<Parser*>(data);
    self->found = true;
    self->root = name;
    // The offset just past the tag's '>': a tag "<r>" that starts at byte 10 is 3 bytes long and
    // gives 13.
    self->end = static_cast<size_t>(XML_GetCurrentByteIndex(self->expat)) +
                static_cast<size_t>(XML_GetCurrentByteCount(self->expat));
    XML_StopParser(self->expat, XML_FALSE);
  }
  static void onDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
    auto* self = static_cast<Parser*>(data);
    self->oneByte = !namesUtf8(encoding);
    if (namesUtf16(encoding)) {
      self->wide = true;
      XML_StopParser(self->expat, XML_FALSE);
    }
  }
};

DocumentPrologue::DocumentPrologue() : parser_(std::make_unique<Parser>()) {
  parser_->expat = XML_ParserCreate(nullptr);
  if (!parser_->expat) {
    // Refusing here makes scan return before it would use the null parser.
    state_ = State::kRefused;
    return;
  }
  XML_SetUserData(parser_->expat, parser_.get());
  XML_SetStartElementHandler(parser_->expat, &Parser::onStart);
  XML_SetXmlDeclHandler(parser_->expat, &Parser::onDeclaration);
  internal::acceptSingleByteCharsets(parser_->expat);
  XML_SetParamEntityParsing(parser_->expat, XML_PARAM_ENTITY_PARSING_NEVER);
}

DocumentPrologue::~DocumentPrologue() {
  if (parser_->expat) XML_ParserFree(parser_->expat);
}

DocumentPrologue::State DocumentPrologue::scan(std::span<const char> bytes) {
  if (state_ != State::kNeedMore) return state_;
  // Collects the first four bytes across calls, so a byte-order mark split between two chunks is
  // still seen.
  if (head_.size() < 4) {
    head_.append(bytes.data(), std::min<size_t>(bytes.size(), 4 - head_.size()));
    if (looksWide(head_)) return state_ = State::kRefused;
  }
  // Never more than the longest prologue accepted.
  const size_t room = kMaxBytes - scanned_;
  // scanned_ is below kMaxBytes here, since reaching it without a root refuses the document, so
  // room is at least 1 and cannot wrap. With 10 bytes of room, a chunk of 20 is cut to 10 and
  // tooLong is set.
  const bool tooLong = bytes.size() > room;
  bytes = bytes.first(std::min(bytes.size(), room));
  scanned_ += bytes.size();
  const XML_Status status =
      XML_Parse(parser_->expat, bytes.data(), static_cast<int>(bytes.size()), XML_FALSE);
  // The flags come before status because stopping expat from a callback makes XML_Parse report an
  // error. A root found within the limit also wins over tooLong.
  if (parser_->wide) return state_ = State::kRefused;
  if (parser_->found) {
    length_ = parser_->end;
    rootName_ = parser_->root;
    oneBytePerCharacter_ = parser_->oneByte;
    return state_ = State::kFound;
  }
  if (status == XML_STATUS_ERROR || tooLong || scanned_ >= kMaxBytes) {
    return state_ = State::kRefused;
  }
  return state_;
}

DocumentPrologue::State DocumentPrologue::finish() {
  if (state_ == State::kNeedMore) state_ = State::kRefused;
  return state_;
}

}  // namespace quillmoor::xml
