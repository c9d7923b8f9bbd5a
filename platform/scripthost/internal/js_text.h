// Texts across the engine boundary: UTF-8 on our side, UTF-16 in the engine. Invalid UTF-8 and
// lone surrogates become U+FFFD; embedded NULs survive both ways. Script thread only, like the
// rest of the runtime; a function given a context needs it alive.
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

std::string toUtf8(JSStringRef string);
// String(value); the empty text when that throws.
std::string toUtf8(JSContextRef context, JSValueRef value);
JSValueRef makeScriptString(JSContextRef context, std::string_view utf8);

}  // namespace quillmoor::scripthost::internal
