// Values across the engine boundary. REQUIRES: the script's thread, with `context` alive.
//
// To the script: null -> null, boolean, integer and number -> number, text -> string, list ->
// array, map -> plain object with the map's entries in order.
// From the script: undefined and null -> null, boolean, number -> integer when it is a whole number
// no larger than 2^53 in magnitude, else number; string -> text; array -> list; any other object ->
// map of its enumerable string-keyed properties. Functions, symbols, big integers and nesting
// deeper than kMaxDepth (which catches cycles) cannot be carried.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace quillmoor::scripthost::internal {

inline constexpr int kMaxDepth = 64;

// Lists and maps are read from their JSON text (platform/foundation/json_writer.h) by the engine's
// JSON reader: one engine call for the whole value, at the engine's own speed, and no script code
// runs (the script's prototypes and their setters are never consulted).
JSValueRef toScript(JSContextRef context, const Value& value);

// No value, with `error` set to why, when the value cannot be carried.
std::optional<Value> fromScript(JSContextRef context, JSValueRef value, std::string& error);

// What a script value is, for messages: "undefined", "null", "boolean", "number", "NaN", "string",
// "symbol", "bigint", "array", "function" or "object".
std::string describeKind(JSContextRef context, JSValueRef value);

}  // namespace quillmoor::scripthost::internal
