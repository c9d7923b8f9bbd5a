/*
 * Converts text between UTF-8 and the engine's UTF-16 strings. The JsString constructor decodes
 * code points into 16-bit units, and toUtf8 on an engine string does the reverse; the two
 * functions that take a context wrap these for script values.
 */
#include "platform/scripthost/internal/js_text.h"

#include <cstdint>
#include <vector>

#include "platform/foundation/utf8.h"

namespace quillmoor::scripthost::internal {

JsString::JsString(std::string_view utf8) {
  std::vector<JSChar> units;
  units.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t code = utf8::decode(utf8, i);
    // Code points past the 16-bit range take two units. U+1F600 leaves 0xF600 after the
    // subtraction: its top bits, 0x3D, give 0xD83D and its low ten, 0x200, give 0xDE00.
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
    // The length test comes before units[i + 1] is read, so a high surrogate at the very end falls
    // to the next branch as a lone one.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = utf8::kReplacementCharacter;
    }
    utf8::append(out, code);
  }
  return out;
}

std::string toUtf8(JSContextRef context, JSValueRef value) {
  JSValueRef exception = nullptr;
  // For an object this can run the script's own toString. What it throws is dropped here.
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
