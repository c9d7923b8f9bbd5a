#include "platform/scripthost/internal/js_text.h"

#include <cstdint>
#include <vector>

#include "platform/foundation/utf8.h"

namespace quillmoor::scripthost::internal {

namespace {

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

JsString::JsString(std::string_view utf8) {
  std::vector<JSChar> units;
  units.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t code = utf8::decode(utf8, i);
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
      code = utf8::kReplacementCharacter;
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
