/*
 * Checks script values against declared parameter kinds and turns them into native ones, or says
 * why not. A failure is an empty result plus a fragment in `problem` with no subject, so that the
 * caller can put the parameter's name before it, as addTimer does with "the delay". CallArguments
 * supplies the values by index, and its inline readers pass them to the three conversion
 * functions.
 */
#include "platform/scripthost/internal/argument_conversion.h"

#include "platform/scripthost/internal/js_text.h"
#include "platform/scripthost/internal/js_values.h"

namespace quillmoor::scripthost::internal {

namespace {

std::optional<Value> refuse(std::string& problem, std::string_view expected, JSContextRef context,
                            JSValueRef value) {
  problem = "must be " + std::string(expected) + ", got " + describeKind(context, value);
  return std::nullopt;
}

bool isNullish(JSContextRef context, JSValueRef value) {
  return JSValueIsNull(context, value) || JSValueIsUndefined(context, value);
}

}  // namespace

// Scalar kinds return from inside the switch. Map, List and Any only have their outer shape
// checked there, then break to the shared fromScript call, which can still fail on what they
// contain.
std::optional<Value> convertArgument(JSContextRef context, ArgumentKind kind, JSValueRef value,
                                     std::string& problem) {
  switch (kind) {
    case ArgumentKind::kText:
      if (JSValueIsString(context, value)) return Value::string(toUtf8(context, value));
      if (isNullish(context, value)) return Value::null();
      return refuse(problem, "a string or null", context, value);
    case ArgumentKind::kInteger: {
      if (!JSValueIsNumber(context, value)) {
        return refuse(problem, "a finite number", context, value);
      }
      // The value is already a number, so no script code runs here and there is no exception to
      // collect.
      double number = JSValueToNumber(context, value, nullptr);
      if (std::optional<int64_t> integer = truncateToInteger(number)) {
        return Value::integer(*integer);
      }
      // Only NaN differs from itself; an infinity or an oversized number is shown as the engine
      // prints it.
      problem = "must be a finite number within the signed 64-bit range, got " +
                (number != number ? std::string("NaN") : toUtf8(context, value));
      return std::nullopt;
    }
    case ArgumentKind::kNumber:
      if (JSValueIsNumber(context, value)) {
        return Value::number(JSValueToNumber(context, value, nullptr));
      }
      return refuse(problem, "a number", context, value);
    case ArgumentKind::kBoolean:
      if (JSValueIsBoolean(context, value)) return Value::boolean(JSValueToBoolean(context, value));
      return refuse(problem, "a boolean", context, value);
    case ArgumentKind::kMap: {
      if (isNullish(context, value)) return Value::null();
      // Depends on the exact word describeKind returns: if that wording changes, every map is
      // refused.
      std::string kindName = describeKind(context, value);
      if (kindName != "object") return refuse(problem, "an object or null", context, value);
      break;
    }
    case ArgumentKind::kList:
      if (isNullish(context, value)) return Value::null();
      if (!JSValueIsArray(context, value))
        return refuse(problem, "an array or null", context, value);
      break;
    case ArgumentKind::kAny:
      break;
    case ArgumentKind::kResponseCallback:
    case ArgumentKind::kPromiseResolve:
    case ArgumentKind::kPromiseReject:
      problem = "is not a value parameter";
      return std::nullopt;
  }
  std::string why;
  std::optional<Value> converted = fromScript(context, value, why);
  if (!converted) problem = "cannot be converted: " + why;
  return converted;
}

JSObjectRef functionArgument(JSContextRef context, JSValueRef value, std::string& problem) {
  if (JSValueIsObject(context, value)) {
    JSObjectRef object = JSValueToObject(context, value, nullptr);
    if (JSObjectIsFunction(context, object)) return object;
  }
  problem = "must be a function, got " + describeKind(context, value);
  return nullptr;
}

std::optional<double> numberArgument(JSContextRef context, JSValueRef value, std::string& problem,
                                     JSValueRef* thrown) {
  // The engine's C API converts a BigInt silently; the language's ToNumber refuses it.
  if (JSValueGetType(context, value) == kJSTypeBigInt) {
    problem = "must be a number, not a BigInt";
    return std::nullopt;
  }
  JSValueRef threw = nullptr;
  // May run the script's own valueOf, which can throw. `*thrown` is written only then and
  // `problem` stays untouched, so a caller that starts with a null `thrown` can tell the two
  // failures apart.
  const double number = JSValueToNumber(context, value, &threw);
  if (threw) {
    *thrown = threw;
    return std::nullopt;
  }
  return number;
}

JSValueRef CallArguments::operator[](size_t i) const {
  // For setTimeout(f), index 1 gives undefined, which converts to NaN and ends as a delay of 0.
  return i < values_.size() ? values_[i] : JSValueMakeUndefined(context_);
}

std::span<const JSValueRef> CallArguments::from(size_t i) const {
  // The check is needed because subspan past the end is undefined behaviour: setTimeout(f) has
  // size 1 and asks from 2.
  return i < values_.size() ? values_.subspan(i) : std::span<const JSValueRef>();
}

}  // namespace quillmoor::scripthost::internal
