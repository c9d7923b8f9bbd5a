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
// Channels (callbacks, resolve, reject) are not values; the runtime makes them.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/scripthost/method_declaration.h"

namespace quillmoor::scripthost::internal {

// The converted value, or none with `problem` set ("must be a finite number, got string").
std::optional<Value> convertArgument(JSContextRef context, ArgumentKind kind, JSValueRef value,
                                     std::string& problem);

}  // namespace quillmoor::scripthost::internal
