// Converting one script argument to the kind its parameter declares. REQUIRES: the script's thread.
//
// Every argument of the wrong kind is refused with a message for a TypeError thrown to the calling
// script; nothing is coerced:
//   Text     a string; null and undefined give no value (null)
//   Integer  a finite number, truncated toward zero; NaN, the infinities, numbers beyond the signed
//            64-bit range and every non-number are refused (null included)
//   Number   any number, NaN included
//   Boolean  true or false
//   Map      a plain object, or null/undefined (null)
//   List     an array, or null/undefined (null)
//   Any      anything fromScript() can carry
// Channels (callbacks, resolve, reject) are not values; the runtime makes them, from a function
// read with functionArgument.
//
// The runtime's own globals (the timers, endRun, console) read their arguments through the same
// conversion, from CallArguments: a missing argument reads as undefined, as the language gives it.
// A timer's delay is read as browsers read it (numberArgument), the one coercion here.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/foundation/value.h"
#include "platform/scripthost/method_declaration.h"

namespace quillmoor::scripthost::internal {

// The converted value, or none with `problem` set ("must be a finite number, got string").
std::optional<Value> convertArgument(JSContextRef context, ArgumentKind kind, JSValueRef value,
                                     std::string& problem);

// The function `value` is, or null with `problem` set ("must be a function, got string").
JSObjectRef functionArgument(JSContextRef context, JSValueRef value, std::string& problem);

// `value` converted to a number as the language's ToNumber does ("12" is 12, an object's valueOf
// is called; undefined is NaN), or none: with `problem` set for a BigInt, which ToNumber refuses,
// or with `*thrown` set to what the conversion threw.
std::optional<double> numberArgument(JSContextRef context, JSValueRef value, std::string& problem,
                                     JSValueRef* thrown);

// The arguments of one call as the script passed them.
class CallArguments {
 public:
  CallArguments(JSContextRef context, size_t argc, const JSValueRef argv[])
      : context_(context), values_(argv, argc) {}

  size_t size() const { return values_.size(); }
  // The argument at `i`; undefined past the last.
  JSValueRef operator[](size_t i) const;
  // The arguments from `i` on (none past the last).
  std::span<const JSValueRef> from(size_t i) const;

  std::optional<Value> value(size_t i, ArgumentKind kind, std::string& problem) const {
    return convertArgument(context_, kind, (*this)[i], problem);
  }
  JSObjectRef function(size_t i, std::string& problem) const {
    return functionArgument(context_, (*this)[i], problem);
  }
  std::optional<double> number(size_t i, std::string& problem, JSValueRef* thrown) const {
    return numberArgument(context_, (*this)[i], problem, thrown);
  }

 private:
  JSContextRef context_;
  std::span<const JSValueRef> values_;
};

}  // namespace quillmoor::scripthost::internal
