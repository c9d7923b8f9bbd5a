#include "platform/xml/xml_stream_reader.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/xml/internal/single_byte_charset.h"

namespace quillmoor::xml {

std::optional<std::string_view> XmlAttributes::find(std::string_view name) const {
  for (const char** p = pairs_; p && *p; p += 2) {
    if (name == p[0]) return std::string_view(p[1]);
  }
  return std::nullopt;
}

struct XmlStreamReader::Parser {
  XML_Parser expat = nullptr;
  XmlHandler* handler = nullptr;
  int depth = 0;
  int textDepth = 0;  // the depth whose own text the handler asked for; 0 for none
  std::optional<std::string> refusal;  // set when we stop the parser ourselves
  // What expat makes of a document depends on where its input is cut: from a lone first byte it
  // guesses the encoding differently (a UTF-16 document without a byte-order mark that starts with
  // a space is taken for UTF-8), and which error it reports, and where, can change with the cut.
  // So expat is always given whole blocks, and bytes short of a block wait here.
  size_t block = kBlockSize;
  std::string pending;

  void deliverText(bool on) {
    XML_SetCharacterDataHandler(expat, on ? &Parser::onCharacters : nullptr);
  }

  static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<Parser*>(data);
    ++self->depth;
    if (self->textDepth && self->depth == self->textDepth + 1) self->deliverText(false);
    bool wantsText = self->handler->startElement(
        name, XmlAttributes(attributes), self->depth,
        static_cast<long>(XML_GetCurrentLineNumber(self->expat)),
        static_cast<long>(XML_GetCurrentColumnNumber(self->expat)));
    if (wantsText && !self->textDepth) {
      self->textDepth = self->depth;
      self->deliverText(true);
    }
  }
  static void onEnd(void* data, const XML_Char* name) {
    auto* self = static_cast<Parser*>(data);
    self->handler->endElement(name, self->depth);
    if (self->depth == self->textDepth) {
      self->textDepth = 0;
      self->deliverText(false);
    } else if (self->textDepth && self->depth == self->textDepth + 1) {
      self->deliverText(true);  // back in the element whose text is wanted
    }
    --self->depth;
  }
  static void onCharacters(void* data, const XML_Char* text, int length) {
    auto* self = static_cast<Parser*>(data);
    self->handler->characters(std::string_view(text, static_cast<size_t>(length)), self->depth);
  }
  static void onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                  const XML_Char*, const XML_Char*, const XML_Char*,
                                  const XML_Char*) {
    auto* self = static_cast<Parser*>(data);
    self->refuse("entity declarations are not allowed");
  }
  // Attribute-list declarations would add default attributes and reshape declared values.
  static void onAttributeListDeclaration(void* data, const XML_Char*, const XML_Char*,
                                         const XML_Char*, const XML_Char*, int) {
    static_cast<Parser*>(data)->refuse("attribute-list declarations are not allowed");
  }
  static int onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    if (!internal::singleByteCharsetMap(name, info->map)) return XML_STATUS_ERROR;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  void refuse(const char* why) {
    if (!refusal) refusal = why;
    XML_StopParser(expat, XML_FALSE);
  }
};

XmlStreamReader::XmlStreamReader(XmlHandler& handler, size_t blockSize)
    : parser_(std::make_unique<Parser>()) {
  parser_->handler = &handler;
  parser_->block = std::max<size_t>(blockSize, 1);
  parser_->expat = XML_ParserCreate(nullptr);
  if (!parser_->expat) {
    error_ = "out of memory at line 1, column 0";
    return;
  }
  XML_SetUserData(parser_->expat, parser_.get());
  XML_SetElementHandler(parser_->expat, &Parser::onStart, &Parser::onEnd);
  XML_SetEntityDeclHandler(parser_->expat, &Parser::onEntityDeclaration);
  XML_SetAttlistDeclHandler(parser_->expat, &Parser::onAttributeListDeclaration);
  XML_SetUnknownEncodingHandler(parser_->expat, &Parser::onUnknownEncoding, nullptr);
  // External entities and the external DTD subset are never fetched.
  XML_SetParamEntityParsing(parser_->expat, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStreamReader::~XmlStreamReader() {
  if (parser_->expat) XML_ParserFree(parser_->expat);
}

bool XmlStreamReader::parse(const char* data, size_t size, bool last) {
  if (error_) return false;
  // expat takes int lengths: feed very large spans in slices.
  constexpr size_t kSlice = 1u << 30;
  do {
    size_t slice = size < kSlice ? size : kSlice;
    bool isLast = last && slice == size;
    if (XML_Parse(parser_->expat, data, static_cast<int>(slice), isLast) == XML_STATUS_ERROR) {
      std::string what =
          parser_->refusal ? *parser_->refusal : XML_ErrorString(XML_GetErrorCode(parser_->expat));
      error_ = what + " at line " + std::to_string(XML_GetCurrentLineNumber(parser_->expat)) +
               ", column " + std::to_string(XML_GetCurrentColumnNumber(parser_->expat));
      return false;
    }
    data += slice;
    size -= slice;
  } while (size > 0);
  return true;
}

bool XmlStreamReader::feed(std::span<const char> bytes) {
  if (error_) return false;
  const size_t block = parser_->block;
  std::string& pending = parser_->pending;
  if (!pending.empty()) {
    const size_t take = std::min(block - pending.size(), bytes.size());
    pending.append(bytes.data(), take);
    bytes = bytes.subspan(take);
    if (pending.size() < block) return true;
    if (!parse(pending.data(), pending.size(), false)) return false;
    pending.clear();
  }
  for (; bytes.size() >= block; bytes = bytes.subspan(block)) {
    if (!parse(bytes.data(), block, false)) return false;
  }
  pending.assign(bytes.data(), bytes.size());
  return true;
}

bool XmlStreamReader::finish() {
  const std::string last = std::move(parser_->pending);
  parser_->pending.clear();
  return parse(last.data(), last.size(), true);
}

}  // namespace quillmoor::xml
