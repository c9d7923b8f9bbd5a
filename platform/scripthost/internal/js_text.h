// Texts across the engine boundary: UTF-8 on our side, UTF-16 in the engine. Invalid UTF-8 and
// lone surrogates become U+FFFD; embedded NULs survive both ways.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>

namespace quillmoor::scripthost::internal {

// Owns one engine string.
class JsString {
 public:
  explicit JsString(std::string_view utf8);
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
  ~JsString() { JSStringRelease(string_); }
  JSStringRef get() const { return string_; }

 private:
  JSStringRef string_;
};

// The code point of the UTF-8 sequence at `i`, advancing `i` past it. A byte that does not start a
// valid sequence (malformed, overlong, a surrogate, beyond U+10FFFF) gives kReplacementCharacter
// and is passed alone.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;
char32_t decodeUtf8(std::string_view text, size_t& i);

std::string toUtf8(JSStringRef string);
// String(value); the empty text when that throws.
std::string toUtf8(JSContextRef context, JSValueRef value);
JSValueRef makeScriptString(JSContextRef context, std::string_view utf8);

}  // namespace quillmoor::scripthost::internal
