#include "platform/scripthost/internal/js_text.h"

#include <cstdint>
#include <vector>

namespace quillmoor::scripthost::internal {

namespace {

constexpr char32_t kReplacement = kReplacementCharacter;

void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

char32_t decodeUtf8(std::string_view text, size_t& i) {
  auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
  uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  char32_t code = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    uint8_t next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    code = (code << 6) | (next & 0x3F);
  }
  bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return code;
}

JsString::JsString(std::string_view utf8) {
  std::vector<JSChar> units;
  units.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t code = decodeUtf8(utf8, i);
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<JSChar>(0xD800 | (code >> 10)));
      units.push_back(static_cast<JSChar>(0xDC00 | (code & 0x3FF)));
    } else {
      units.push_back(static_cast<JSChar>(code));
    }
  }
  // An empty vector may have no buffer, and no characters at all make the engine's null string,
  // which crashes the engine as a property name: the empty text needs a pointer.
  static constexpr JSChar kNoCharacters[1] = {0};
  string_ =
      JSStringCreateWithCharacters(units.empty() ? kNoCharacters : units.data(), units.size());
}

std::string toUtf8(JSStringRef string) {
  const JSChar* units = JSStringGetCharactersPtr(string);
  size_t length = JSStringGetLength(string);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t code = units[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacement;
    }
    appendUtf8(out, code);
  }
  return out;
}

std::string toUtf8(JSContextRef context, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef string = JSValueToStringCopy(context, value, &exception);
  if (!string) return {};
  std::string out = toUtf8(string);
  JSStringRelease(string);
  return out;
}

JSValueRef makeScriptString(JSContextRef context, std::string_view utf8) {
  JsString string(utf8);
  return JSValueMakeString(context, string.get());
}

}  // namespace quillmoor::scripthost::internal
