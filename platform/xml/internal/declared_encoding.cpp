/*
 * Decides from a document's first bytes how expat is to read it. decideEncoding strips a
 * byte-order mark, turns what follows into ASCII text, cuts the encoding name out of the XML
 * declaration and compares ICU's canonical name for it with the mark. Nothing is kept between
 * calls: after kUndecided, the caller asks again with a longer head from the same start. With
 * `whole` set the answer is never kUndecided.
 */
#include "platform/xml/internal/declared_encoding.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace quillmoor::xml::internal {

namespace {

// A declaration longer than this is left for expat to judge.
constexpr size_t kDeclarationLimit = 1024;

enum class Mark { kNone, kUtf8, kUtf16Be, kUtf16Le };

// Besides being shown in refusals, the UTF-16 names are compared with ICU's canonical names, so
// they must stay spelled as ICU spells them.
const char* markName(Mark mark) {
  switch (mark) {
    case Mark::kUtf8:
      return "UTF-8";
    case Mark::kUtf16Be:
      return "UTF-16BE";
    case Mark::kUtf16Le:
      return "UTF-16LE";
    case Mark::kNone:
      break;
  }
  return "";
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The charset ICU takes `name` for ("UTF-8" for "utf8", "UTF-16BE" for "UnicodeBigUnmarked"...),
// or none when ICU knows no such name.
std::optional<std::string> icuCharset(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name.c_str(), &status),
                                                               &ucnv_close);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  const char* canonical = ucnv_getName(converter.get(), &status);
  if (U_FAILURE(status) || !canonical) return std::nullopt;
  return std::string(canonical);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The characters after the mark, as far as they are ASCII: the declaration is written in ASCII.
std::string asciiPrefix(std::string_view bytes, Mark mark) {
  std::string out;
  if (mark == Mark::kUtf16Be || mark == Mark::kUtf16Le) {
    // The bound i + 1 leaves out a trailing half unit. In UTF-16LE the bytes 3C 00 give high 0 and
    // low 3C, which is '<'. The limit counts characters, so up to 2048 bytes are read.
    for (size_t i = 0; i + 1 < bytes.size() && out.size() < kDeclarationLimit; i += 2) {
      unsigned char high = static_cast<unsigned char>(bytes[mark == Mark::kUtf16Be ? i : i + 1]);
      unsigned char low = static_cast<unsigned char>(bytes[mark == Mark::kUtf16Be ? i + 1 : i]);
      if (high != 0 || low >= 0x80) break;
      out.push_back(static_cast<char>(low));
    }
    return out;
  }
  for (char c : bytes.substr(0, kDeclarationLimit)) {
    if (static_cast<unsigned char>(c) >= 0x80) break;
    out.push_back(c);
  }
  return out;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct DeclaredName {
  std::string name;
  // Characters before the name, counted from the start of the declaration without the mark.
  size_t column = 0;
};

// The encoding name of a complete declaration `<?xml ... ?>`, if it has one.
std::optional<DeclaredName> encodingName(std::string_view declaration) {
  size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  at += std::strlen("encoding");
  while (at < declaration.size() && isSpace(declaration[at])) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return std::nullopt;
  ++at;
  while (at < declaration.size() && isSpace(declaration[at])) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) {
    return std::nullopt;
  }
  const char quote = declaration[at++];
  size_t end = declaration.find(quote, at);
  if (end == std::string_view::npos) return std::nullopt;
  return DeclaredName{std::string(declaration.substr(at, end - at)), at};
}

EncodingDecision decision(EncodingDecision::Kind kind, std::string encoding = "",
                          std::string refusal = "") {
  EncodingDecision made;
  made.kind = kind;
  made.encoding = std::move(encoding);
  made.refusal = std::move(refusal);
  return made;
}

EncodingDecision refuse(Mark mark, const DeclaredName& declared) {
  return decision(EncodingDecision::Kind::kRefused, "",
                  std::string("the byte-order mark says ") + markName(mark) +
                      " but the XML declaration says \"" + declared.name + "\" at line 1, column " +
                      std::to_string(declared.column));
}

}  // namespace

EncodingDecision decideEncoding(std::string_view head, bool whole) {
  using Kind = EncodingDecision::Kind;
  // A UTF-8 mark takes three bytes, so fewer cannot rule one out.
  if (head.size() < 3 && !whole) return {};
  Mark mark = Mark::kNone;
  size_t markSize = 0;
  if (startsWith(head, "\xef\xbb\xbf")) {
    mark = Mark::kUtf8;
    markSize = 3;
  } else if (startsWith(head, "\xfe\xff")) {
    mark = Mark::kUtf16Be;
    markSize = 2;
  } else if (startsWith(head, "\xff\xfe")) {
    mark = Mark::kUtf16Le;
    markSize = 2;
  }
  const std::string_view rest = head.substr(markSize);
  const std::string text = asciiPrefix(rest, mark);
  // Dividing by this rounds down, so half a UTF-16 unit at the end does not pass for a non-ASCII
  // character: 7 bytes are 3 units, and 3 characters read still allow growth.
  const size_t unitSize = mark == Mark::kUtf16Be || mark == Mark::kUtf16Le ? 2 : 1;
  // Every byte there is was read as ASCII: more bytes may still complete the declaration.
  const bool mayGrow =
      !whole && text.size() < kDeclarationLimit && text.size() == rest.size() / unitSize;
  const std::string_view opening = "<?xml";
  // Five characters are not enough: the sixth tells a declaration from a processing instruction
  // such as xml-stylesheet. The arguments are swapped on purpose below, asking whether the text is
  // a beginning of the opening, so "<?x" waits while "<tv" is settled.
  if (text.size() <= opening.size()) {
    if (mayGrow && startsWith(opening, text)) return {};
    return decision(Kind::kAsDeclared);
  }
  // Longer UTF-16 text without a mark ends here too: its zero bytes count as ASCII but break the
  // match.
  if (!startsWith(text, opening) || !isSpace(text[opening.size()]))
    return decision(Kind::kAsDeclared);
  const size_t close = text.find("?>");
  if (close == std::string::npos) {
    if (mayGrow) return {};
    return decision(Kind::kAsDeclared);  // expat says what is wrong with it
  }
  const std::optional<DeclaredName> declared =
      encodingName(std::string_view(text).substr(0, close));
  if (!declared) return decision(Kind::kAsDeclared);
  // When ICU does not know the name, the empty result equals nothing below: with a mark the
  // document is refused, without one it is left to expat.
  const std::optional<std::string> charset = icuCharset(declared->name);
  switch (mark) {
    case Mark::kUtf8:
      if (charset != "UTF-8") return refuse(mark, *declared);
      break;
    case Mark::kUtf16Be:
    case Mark::kUtf16Le:
      // Plain UTF-16 fits either mark, but a name with a byte order fits just its own: after FE
      // FF, UTF-16LE is refused. The forced name carries no order; the mark gives it.
      if (charset != "UTF-16" && charset != markName(mark)) return refuse(mark, *declared);
      return decision(Kind::kForce, "UTF-16");
    case Mark::kNone:
      break;
  }
  // expat matches the names it knows without regard to case, so "utf-8" is left alone while "utf8"
  // is forced.
  if (charset == "UTF-8" && !equalsIgnoringCase(declared->name, "UTF-8")) {
    return decision(Kind::kForce, "UTF-8");
  }
  return decision(Kind::kAsDeclared);
}

}  // namespace quillmoor::xml::internal
