#include "platform/xml/xml_stream_reader.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/foundation/utf8.h"
#include "platform/xml/internal/declared_encoding.h"
#include "platform/xml/internal/parser_region.h"
#include "platform/xml/internal/single_byte_charset.h"

namespace quillmoor::xml {

std::optional<std::string_view> XmlAttributes::find(std::string_view name) const {
  if (settle_) {
    pairs_ = settle_(context_, pairs_);
    settle_ = nullptr;
  }
  // Compared byte by byte: most names differ in their first bytes, so no name is measured.
  for (const char** p = pairs_; p && *p; p += 2) {
    const char* candidate = p[0];
    size_t i = 0;
    while (i < name.size() && candidate[i] != '\0' && candidate[i] == name[i]) ++i;
    if (i == name.size() && candidate[i] == '\0') return std::string_view(p[1]);
  }
  return std::nullopt;
}

namespace {

// One attribute value as written (between its quotes, well-formed: expat has read it), decoded
// as expat decodes it, except that a reference to an undeclared entity keeps its text.
std::string decodeAttributeValue(std::string_view raw) {
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r' || c == '\n' || c == '\t') {
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out.push_back(' ');
      continue;
    }
    const size_t end = c == '&' ? raw.find(';', i) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out.push_back(c);
      continue;
    }
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    // A character reference: expat has checked it names a character a document may hold.
    if (name.starts_with("#x")) {
      utf8::append(out, static_cast<char32_t>(
                            std::strtoul(std::string(name.substr(2)).c_str(), nullptr, 16)));
    } else if (name.starts_with("#")) {
      utf8::append(out, static_cast<char32_t>(
                            std::strtoul(std::string(name.substr(1)).c_str(), nullptr, 10)));
    } else {
      auto known = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                                [&](const auto& p) { return p.first == name; });
      if (known != std::end(kPredefined)) {
        out.push_back(known->second);
      } else {
        out.append(raw.substr(i, end - i + 1));
      }
    }
    i = end;
  }
  return out;
}

bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The attribute values of a start tag as written ("<name a='1' b="2"/>"), in order.
std::vector<std::string> attributeValuesKeepingReferences(std::string_view tag) {
  std::vector<std::string> values;
  size_t at = 1;
  while (at < tag.size() && !isXmlSpace(tag[at]) && tag[at] != '>' && tag[at] != '/') ++at;
  for (;;) {
    const size_t equals = tag.find('=', at);
    if (equals == std::string_view::npos) break;
    size_t open = equals + 1;
    while (open < tag.size() && isXmlSpace(tag[open])) ++open;
    if (open >= tag.size() || (tag[open] != '"' && tag[open] != '\'')) break;
    const size_t close = tag.find(tag[open], open + 1);
    if (close == std::string_view::npos) break;
    values.push_back(decodeAttributeValue(tag.substr(open + 1, close - open - 1)));
    at = close + 1;
  }
  return values;
}

// The kinds of token a document may hold for long, by what opens them.
enum class TokenKind {
  kStartTag,
  kEndTag,
  kComment,
  kProcessingInstruction,
  kCdataSection,
  kDeclaration,
  kReference,
  kText
};

const char* tokenName(TokenKind kind) {
  switch (kind) {
    case TokenKind::kStartTag:
      return "a start tag";
    case TokenKind::kEndTag:
      return "an end tag";
    case TokenKind::kComment:
      return "a comment";
    case TokenKind::kProcessingInstruction:
      return "a processing instruction";
    case TokenKind::kCdataSection:
      return "a CDATA section";
    case TokenKind::kDeclaration:
      return "a markup declaration";
    case TokenKind::kReference:
      return "a reference";
    case TokenKind::kText:
      break;
  }
  return "a text";
}

// The kind of the token whose first bytes these are; the zero bytes of UTF-16 are skipped.
TokenKind tokenKindOf(std::string_view first) {
  std::string opening;
  for (char c : first.substr(0, 20)) {
    if (c != '\0') opening.push_back(c);
  }
  const std::string_view text = opening;
  if (text.starts_with("<!--")) return TokenKind::kComment;
  if (text.starts_with("<![CDATA[")) return TokenKind::kCdataSection;
  if (text.starts_with("<!")) return TokenKind::kDeclaration;
  if (text.starts_with("<?")) return TokenKind::kProcessingInstruction;
  if (text.starts_with("</")) return TokenKind::kEndTag;
  if (text.starts_with("<")) return TokenKind::kStartTag;
  if (text.starts_with("&")) return TokenKind::kReference;
  return TokenKind::kText;
}

std::string tooLongText(TokenKind kind, uint64_t limit) {
  return std::string(tokenName(kind)) + " longer than the limit of " + memorySizeText(limit);
}

}  // namespace

struct XmlStreamReader::Parser {
  explicit Parser(const XmlReadLimits& limits)
      : maxToken(std::max<uint64_t>(limits.maxTokenBytes, 1)),
        memory(limits.memory),
        heldToken(limits.memory) {}

  internal::ParserRegion region;  // expat's memory; outlives expat
  XML_Parser expat = nullptr;
  XmlHandler* handler = nullptr;
  int depth = 0;
  int textDepth = 0;                   // the depth whose own text the handler asked for; 0 for none
  std::optional<std::string> refusal;  // set when we stop the parser ourselves
  // What expat makes of a document depends on where its input is cut: from a lone first byte it
  // guesses the encoding differently (a UTF-16 document without a byte-order mark that starts with
  // a space is taken for UTF-8), and which error it reports, and where, can change with the cut.
  // So expat is always given whole blocks, and bytes short of a block wait here.
  size_t block = kBlockSize;
  // The block being gathered, in expat's own buffer (none: no block begun), and its bytes so far.
  char* gathered = nullptr;
  size_t gatheredBytes = 0;
  // The first bytes, held until what they say about the encoding is known.
  bool encodingDecided = false;
  std::string head;
  std::string rawTag;  // a start tag as written, while its attributes are read again
  std::string declaredEncoding;

  // Limits. A failure we find sets refusal and where the failing token starts.
  const uint64_t maxToken;
  MemoryAccount* const memory;
  MemoryCharge heldToken;    // the bytes of the token expat holds, not yet read
  uint64_t parsedBytes = 0;  // given to expat so far
  uint64_t fedBytes = 0;     // given to feed() so far
  uint64_t shownFrom = 0;    // where the stand-ins fed end
  XML_Index heldFrom = -1;   // where the bytes expat has not read yet start, as last told
  TokenKind heldKind = TokenKind::kText;
  uint64_t textBytes = 0;  // of the element whose text is delivered
  long textLine = 0;
  long textColumn = 0;
  bool inCdata = false;
  XML_Index cdataFrom = 0;
  long cdataLine = 0;
  long cdataColumn = 0;
  std::optional<std::pair<long, long>> refusalPlace;

  long line() const { return static_cast<long>(XML_GetCurrentLineNumber(expat)); }
  long column() const { return static_cast<long>(XML_GetCurrentColumnNumber(expat)); }
  bool tooLong(uint64_t bytes) const { return bytes > maxToken; }

  // Stops the parser from within a handler: `kind` passed the limit at line:column.
  void refuseTooLong(TokenKind kind, long atLine, long atColumn) {
    if (!refusal) {
      refusal = tooLongText(kind, maxToken);
      refusalPlace = {atLine, atColumn};
    }
    XML_StopParser(expat, XML_FALSE);
  }
  // A whole token that was just read, checked by its length.
  void checkWholeToken(TokenKind kind) {
    const int count = XML_GetCurrentByteCount(expat);
    if (count > 0 && tooLong(static_cast<uint64_t>(count))) refuseTooLong(kind, line(), column());
  }

  // Directly inside the element whose own text the handler asked for (not in a child of it).
  bool textOn() const { return textDepth != 0 && depth == textDepth; }
  void deliverText(bool on) {
    XML_SetCharacterDataHandler(expat, on ? &Parser::onCharacters : nullptr);
  }

  static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<Parser*>(data);
    ++self->depth;
    if (self->textDepth && self->depth == self->textDepth + 1) self->deliverText(false);
    const long line = self->line();
    const long column = self->column();
    const int count = XML_GetCurrentByteCount(self->expat);
    if (count > 0 && self->tooLong(static_cast<uint64_t>(count))) {
      return self->refuseTooLong(TokenKind::kStartTag, line, column);
    }
    // The tag is searched for references only if the handler reads its attributes (most tags'
    // it never does): the values expat decoded are then read again from the tag as written.
    struct Kept {
      Parser* parser;
      std::vector<std::string> values;
      std::vector<const XML_Char*> rebuilt;
    } kept{self, {}, {}};
    const XmlAttributes::Settle settle = [](void* context, const char** pairs) {
      auto* k = static_cast<Kept*>(context);
      return k->parser->startTagHasReference()
                 ? k->parser->keepReferences(pairs, k->values, k->rebuilt)
                 : pairs;
    };
    bool wantsText = self->handler->startElement(name, XmlAttributes(attributes, settle, &kept),
                                                 self->depth, line, column);
    if (wantsText && !self->textDepth) {
      self->textDepth = self->depth;
      self->textBytes = 0;
      self->textLine = line;
      self->textColumn = column;
      self->deliverText(true);
    }
  }
  static void onEnd(void* data, const XML_Char* name) {
    auto* self = static_cast<Parser*>(data);
    self->checkWholeToken(TokenKind::kEndTag);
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
    static_cast<Parser*>(data)->deliver(std::string_view(text, static_cast<size_t>(length)));
  }
  void deliver(std::string_view text) {
    textBytes += text.size();
    if (tooLong(textBytes)) return refuseTooLong(TokenKind::kText, textLine, textColumn);
    handler->characters(text, depth);
  }
  static void onComment(void* data, const XML_Char*) {
    static_cast<Parser*>(data)->checkWholeToken(TokenKind::kComment);
  }
  static void onProcessingInstruction(void* data, const XML_Char*, const XML_Char*) {
    static_cast<Parser*>(data)->checkWholeToken(TokenKind::kProcessingInstruction);
  }
  static void onCdataStart(void* data) {
    auto* self = static_cast<Parser*>(data);
    self->inCdata = true;
    self->cdataFrom = XML_GetCurrentByteIndex(self->expat);
    self->cdataLine = self->line();
    self->cdataColumn = self->column();
  }
  static void onCdataEnd(void* data) {
    auto* self = static_cast<Parser*>(data);
    self->inCdata = false;
    const XML_Index end =
        XML_GetCurrentByteIndex(self->expat) + XML_GetCurrentByteCount(self->expat);
    if (self->cdataFrom >= 0 && self->tooLong(static_cast<uint64_t>(end - self->cdataFrom))) {
      self->refuseTooLong(TokenKind::kCdataSection, self->cdataLine, self->cdataColumn);
    }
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
  // A reference to an entity nobody declared (and nobody can: declarations are refused) keeps
  // its text as written, "&nbsp;" stays "&nbsp;", whether or not the document has a DOCTYPE.
  static void onSkippedEntity(void* data, const XML_Char* name, int isParameterEntity) {
    auto* self = static_cast<Parser*>(data);
    if (isParameterEntity || !self->textOn()) return;
    self->deliver(std::string("&") + name + ";");
  }
  static void onRawTag(void* data, const XML_Char* text, int length) {
    static_cast<Parser*>(data)->rawTag.append(text, static_cast<size_t>(length));
  }

  // expat drops an undeclared reference inside an attribute value without a word once the
  // document may have an external subset. A start tag without '&' (nearly all) costs one memchr.
  bool startTagHasReference() const {
    int offset = 0;
    int size = 0;
    const char* input = XML_GetInputContext(expat, &offset, &size);
    const int count = XML_GetCurrentByteCount(expat);
    if (!input || count <= 0 || offset + count > size) return true;
    return std::memchr(input + offset, '&', static_cast<size_t>(count)) != nullptr;
  }

  // Reads the start tag's attribute values again from its text, keeping undeclared references
  // as written. `kept` and `rebuilt` hold the new values for as long as the handler needs them.
  const XML_Char** keepReferences(const XML_Char** attributes, std::vector<std::string>& kept,
                                  std::vector<const XML_Char*>& rebuilt) {
    rawTag.clear();
    XML_SetDefaultHandler(expat, &Parser::onRawTag);
    XML_DefaultCurrent(expat);
    XML_SetDefaultHandler(expat, nullptr);
    std::vector<std::string> values = attributeValuesKeepingReferences(rawTag);
    size_t count = 0;
    while (attributes[2 * count]) ++count;
    if (values.size() != count) return attributes;  // not a tag we can read again: as expat read it
    kept = std::move(values);
    for (size_t i = 0; i < count; ++i) {
      rebuilt.push_back(attributes[2 * i]);
      rebuilt.push_back(kept[i].c_str());
    }
    rebuilt.push_back(nullptr);
    return rebuilt.data();
  }

  static void onXmlDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding) static_cast<Parser*>(data)->declaredEncoding = encoding;
  }

  void refuse(const char* why) {
    if (!refusal) refusal = why;
    XML_StopParser(expat, XML_FALSE);
  }
};

XmlStreamReader::XmlStreamReader(XmlHandler& handler, size_t blockSize, XmlReadLimits limits)
    : parser_(std::make_unique<Parser>(limits)) {
  parser_->handler = &handler;
  parser_->block = std::clamp<size_t>(blockSize, 1, size_t{1} << 30);  // expat counts in ints
  internal::ParserRegion::Use use(&parser_->region);
  parser_->expat = XML_ParserCreate_MM(nullptr, internal::ParserRegion::suite(), nullptr);
  if (!parser_->expat) {
    error_ = "out of memory at line 1, column 0";
    return;
  }
  XML_SetUserData(parser_->expat, parser_.get());
  XML_SetElementHandler(parser_->expat, &Parser::onStart, &Parser::onEnd);
  XML_SetEntityDeclHandler(parser_->expat, &Parser::onEntityDeclaration);
  XML_SetAttlistDeclHandler(parser_->expat, &Parser::onAttributeListDeclaration);
  internal::acceptSingleByteCharsets(parser_->expat);
  XML_SetSkippedEntityHandler(parser_->expat, &Parser::onSkippedEntity);
  // As if every document had an external subset that is never read: an undeclared reference is
  // then no error with or without a DOCTYPE, and reaches onSkippedEntity either way.
  XML_UseForeignDTD(parser_->expat, XML_TRUE);
  XML_SetXmlDeclHandler(parser_->expat, &Parser::onXmlDeclaration);
  // External entities and the external DTD subset are never fetched.
  XML_SetParamEntityParsing(parser_->expat, XML_PARAM_ENTITY_PARSING_NEVER);
  if (parser_->maxToken != XmlReadLimits::kNoLimit) {
    // Whole comments, instructions and CDATA sections are measured as they end (expat then
    // copies a comment's text once: it is within the limit).
    XML_SetCommentHandler(parser_->expat, &Parser::onComment);
    XML_SetProcessingInstructionHandler(parser_->expat, &Parser::onProcessingInstruction);
    XML_SetCdataSectionHandler(parser_->expat, &Parser::onCdataStart, &Parser::onCdataEnd);
  }
}

void XmlStreamReader::keepMemoryOnThisThread() {
  internal::ParserRegion::keepOnThisThread();
}

void XmlStreamReader::releaseMemoryKeptOnThisThread() {
  internal::ParserRegion::releaseKeptOnThisThread();
}

XmlStreamReader::~XmlStreamReader() {
  internal::ParserRegion::Use use(&parser_->region);
  if (parser_->expat) XML_ParserFree(parser_->expat);
}

bool XmlStreamReader::failedParse() {
  std::string what =
      parser_->refusal ? *parser_->refusal : XML_ErrorString(XML_GetErrorCode(parser_->expat));
  const auto [line, column] =
      parser_->refusalPlace.value_or(std::pair<long, long>(parser_->line(), parser_->column()));
  fail(std::move(what), line, column);
  return false;
}

void XmlStreamReader::fail(std::string what, long line, long column) {
  error_ = what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
  noteFailurePlace(line, column);
}

// Between blocks: the token expat holds unread (it waits for the rest of it), and a CDATA section
// being read, against the limit; what expat holds, against the memory account.
bool XmlStreamReader::checkHeldToken() {
  Parser& p = *parser_;
  auto held = [&p] {
    const XML_Index at = XML_GetCurrentByteIndex(p.expat);
    // While expat defers reading a held token again, it cannot tell where it starts: the token
    // is the one it last told of. Its kind is read again while its first bytes may still come.
    if (at >= 0) {
      p.heldFrom = at;
      int offset = 0;
      int size = 0;
      const char* context = XML_GetInputContext(p.expat, &offset, &size);
      p.heldKind =
          context && offset <= size
              ? tokenKindOf(std::string_view(context + offset, static_cast<size_t>(size - offset)))
              : TokenKind::kText;
    }
    return p.parsedBytes - static_cast<uint64_t>(std::max<XML_Index>(p.heldFrom, 0));
  };
  auto cdataTooLong = [&p] {
    return p.inCdata && p.cdataFrom >= 0 &&
           p.tooLong(p.parsedBytes - static_cast<uint64_t>(p.cdataFrom));
  };
  uint64_t heldBytes = held();
  if (p.tooLong(heldBytes) || cdataTooLong()) {
    // What expat holds may be a whole token and more, which it has not read again yet (it waits
    // for the held bytes to double): have it read them now, once, then judge.
    XML_SetReparseDeferralEnabled(p.expat, XML_FALSE);
    const bool parsed = XML_ParseBuffer(p.expat, 0, XML_FALSE) != XML_STATUS_ERROR;
    XML_SetReparseDeferralEnabled(p.expat, XML_TRUE);
    if (!parsed) return failedParse();
    heldBytes = held();
    if (p.tooLong(heldBytes)) {
      fail(tooLongText(p.heldKind, p.maxToken), p.line(), p.column());
      return false;
    }
    if (cdataTooLong()) {
      fail(tooLongText(TokenKind::kCdataSection, p.maxToken), p.cdataLine, p.cdataColumn);
      return false;
    }
  }
  if (p.memory && (!p.heldToken.set(heldBytes) || p.memory->spent())) {
    fail("the memory budget is spent", p.line(), p.column());
    return false;
  }
  return true;
}

bool XmlStreamReader::decideEncoding(bool whole) {
  internal::EncodingDecision decision = internal::decideEncoding(parser_->head, whole);
  using Kind = internal::EncodingDecision::Kind;
  switch (decision.kind) {
    case Kind::kUndecided:
      return true;
    case Kind::kRefused:
      error_ = decision.refusal;
      return false;
    case Kind::kForce:
      XML_SetEncoding(parser_->expat, decision.encoding.c_str());
      break;
    case Kind::kAsDeclared:
      break;
  }
  parser_->encodingDecided = true;
  return true;
}

const std::string& XmlStreamReader::declaredEncoding() const {
  return parser_->declaredEncoding;
}

namespace {

bool continuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

void XmlStreamReader::noteFailurePlace(long line, long column) {
  FailurePlace place;
  place.line = line;
  place.column = column;
  int offset = 0;
  int size = 0;
  const char* context = XML_GetInputContext(parser_->expat, &offset, &size);
  // The excerpt is of the line expat stands on, which a limit's place may not be.
  if (context && offset >= 0 && offset <= size && parser_->line() == line) {
    // The line holding the failure, within what expat still holds of the input.
    std::string_view held(context, static_cast<size_t>(size));
    const size_t at = static_cast<size_t>(offset);
    size_t start = at == 0 ? std::string_view::npos : held.rfind('\n', at - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    size_t end = held.find('\n', at);
    if (end == std::string_view::npos) end = held.size();
    if (end > start && held[end - 1] == '\r') --end;
    // A line too wide is cut around the failing byte.
    size_t from = start;
    size_t to = end;
    if (to - from > kExcerptWidth) {
      from = at > start + kExcerptWidth / 2 ? at - kExcerptWidth / 2 : start;
      to = std::min(end, from + kExcerptWidth);
      if (to - from < kExcerptWidth) from = end - kExcerptWidth;
    }
    // Stand-ins are no text of the document's.
    const XML_Index heldFrom = XML_GetCurrentByteIndex(parser_->expat) - offset;
    if (heldFrom >= 0 && parser_->shownFrom > static_cast<uint64_t>(heldFrom)) {
      from = std::clamp<size_t>(parser_->shownFrom - static_cast<uint64_t>(heldFrom), from, to);
    }
    while (from > start && from < to && continuationByte(held[from])) ++from;
    while (to < end && to > from && continuationByte(held[to])) --to;
    std::string text(held.substr(from, to - from));
    // Control bytes (and the zero bytes of UTF-16 text) would garble a terminal.
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
    }
    place.excerpt = (from > start ? "..." : "") + text + (to < end ? "..." : "");
  }
  failurePlace_ = std::move(place);
}

bool XmlStreamReader::feedStandIns(char blank, size_t count) {
  const std::string run(std::min<size_t>(count, 64 * 1024), blank);
  for (size_t left = count; left > 0; left -= std::min(left, run.size())) {
    if (!feed(std::string_view(run).substr(0, std::min(left, run.size())))) return false;
  }
  parser_->shownFrom = parser_->fedBytes;
  return !error_;
}

bool XmlStreamReader::feed(std::span<const char> bytes) {
  if (error_) return false;
  parser_->fedBytes += bytes.size();
  internal::ParserRegion::Use use(&parser_->region);
  if (!parser_->encodingDecided) {
    parser_->head.append(bytes.data(), bytes.size());
    if (!decideEncoding(false)) return false;
    if (!parser_->encodingDecided) return true;
    const std::string head = std::move(parser_->head);
    parser_->head.clear();
    return feedBlocks(head);
  }
  return feedBlocks(bytes);
}

// Bytes are gathered into blocks in expat's own buffer, which it reads in place: no copy between
// the caller's bytes and expat's.
bool XmlStreamReader::feedBlocks(std::span<const char> bytes) {
  Parser& p = *parser_;
  while (!bytes.empty()) {
    if (!p.gathered && !beginBlock()) return false;
    const size_t take = std::min(p.block - p.gatheredBytes, bytes.size());
    std::memcpy(p.gathered + p.gatheredBytes, bytes.data(), take);
    p.gatheredBytes += take;
    bytes = bytes.subspan(take);
    if (p.gatheredBytes == p.block && !parseGathered(false)) return false;
  }
  return true;
}

bool XmlStreamReader::beginBlock() {
  Parser& p = *parser_;
  p.gathered = static_cast<char*>(XML_GetBuffer(p.expat, static_cast<int>(p.block)));
  p.gatheredBytes = 0;
  return p.gathered || failedParse();
}

bool XmlStreamReader::parseGathered(bool last) {
  Parser& p = *parser_;
  const bool begun = p.gathered != nullptr;
  const size_t size = begun ? p.gatheredBytes : 0;
  p.gathered = nullptr;
  p.gatheredBytes = 0;
  p.parsedBytes += size;
  // With no block begun (an empty body's end), expat is told the end with no buffer of its own.
  const XML_Status status = begun ? XML_ParseBuffer(p.expat, static_cast<int>(size), last)
                                  : XML_Parse(p.expat, "", 0, last);
  if (status == XML_STATUS_ERROR) return failedParse();
  return last || checkHeldToken();
}

bool XmlStreamReader::finish() {
  if (error_) return false;
  internal::ParserRegion::Use use(&parser_->region);
  if (!parser_->encodingDecided) {
    if (!decideEncoding(true)) return false;
    const std::string head = std::move(parser_->head);
    parser_->head.clear();
    if (!feedBlocks(head)) return false;
  }
  return parseGathered(true);
}

}  // namespace quillmoor::xml
