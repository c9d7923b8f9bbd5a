/*
 * Carries values between the script engine and native code, working differently in each direction.
 * Values from the script are walked recursively: one function chooses by engine type, and lists
 * and maps call back into it one level deeper, so a failure at any depth gives up the whole value
 * and leaves its message in the shared error text. Property reads on that walk can run script
 * getters. Scalars going to the script are made directly; lists and maps are written as JSON text,
 * parsed by the engine in one step, then patched where a number had no JSON form.
 */
#include "platform/scripthost/internal/js_values.h"

#include <cmath>
#include <variant>
#include <vector>

#include "platform/foundation/json_writer.h"
#include "platform/scripthost/internal/js_text.h"

namespace quillmoor::scripthost::internal {

namespace {

// The bound also keeps the cast to int64_t in range, which would be undefined for a huge double or
// an infinity.
constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53
// Sparse arrays can claim any length; reading each hole would never end.
constexpr double kMaxLength = 16777216.0;

// Declared ahead because it and the two container readers below call each other.
std::optional<Value> fromScriptAt(JSContextRef context, JSValueRef value, int depth,
                                  std::string& error);

std::optional<Value> listFromScript(JSContextRef context, JSObjectRef array, int depth,
                                    std::string& error) {
  JsString lengthName("length");
  JSValueRef lengthValue = JSObjectGetProperty(context, array, lengthName.get(), nullptr);
  double length = JSValueToNumber(context, lengthValue, nullptr);
  // Written as a negation so that NaN, which a failed conversion gives, is refused too. The check
  // must come before the reserve, or a claimed length alone could demand a vast allocation.
  if (!(length <= kMaxLength)) {
    error = "an array longer than " + std::to_string(static_cast<int64_t>(kMaxLength)) +
            " elements cannot be passed to native code";
    return std::nullopt;
  }
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(length));
  // The length is read once, before any element. A hole normally reads as undefined, so [1,,3]
  // becomes a list of 1, null and 3.
  for (unsigned i = 0; i < length; ++i) {
    JSValueRef exception = nullptr;
    JSValueRef item = JSObjectGetPropertyAtIndex(context, array, i, &exception);
    if (exception) {
      error = "an array element could not be read";
      return std::nullopt;
    }
    // The failing level has already set the error, so it is passed up unchanged.
    std::optional<Value> converted = fromScriptAt(context, item, depth + 1, error);
    if (!converted) return std::nullopt;
    items.push_back(std::move(*converted));
  }
  return Value::list(std::move(items));
}

std::optional<Value> mapFromScript(JSContextRef context, JSObjectRef object, int depth,
                                   std::string& error) {
  // The name array is a copy owned here, so both ways out of the loop release it. Each name
  // belongs to the array and must be turned into UTF-8 before that release.
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(context, object);
  size_t count = JSPropertyNameArrayGetCount(names);
  std::vector<std::pair<std::string, Value>> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    JSValueRef exception = nullptr;
    JSValueRef item = JSObjectGetProperty(context, object, name, &exception);
    std::optional<Value> converted;
    // A throwing getter leaves the result empty, so it shares the release and return below with a
    // failed conversion.
    if (exception) {
      error = "a property could not be read";
    } else {
      converted = fromScriptAt(context, item, depth + 1, error);
    }
    if (!converted) {
      JSPropertyNameArrayRelease(names);
      return std::nullopt;
    }
    entries.emplace_back(toUtf8(name), std::move(*converted));
  }
  JSPropertyNameArrayRelease(names);
  return Value::map(entries);
}

std::optional<Value> fromScriptAt(JSContextRef context, JSValueRef value, int depth,
                                  std::string& error) {
  // The outermost value has depth 0 and each container adds one, so a value inside 64 nested
  // arrays is still read and one inside 65 is refused. An array holding itself ends here as well.
  if (depth > kMaxDepth) {
    error = "nested too deeply (or refers to itself)";
    return std::nullopt;
  }
  switch (JSValueGetType(context, value)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
      return Value::null();
    case kJSTypeBoolean:
      return Value::boolean(JSValueToBoolean(context, value));
    case kJSTypeNumber: {
      double number = JSValueToNumber(context, value, nullptr);
      // 3.0 becomes the integer 3 and 2.5 stays a number. NaN fails the first comparison and
      // infinity the second, so both are carried as numbers.
      if (std::trunc(number) == number && std::fabs(number) <= kMaxSafeInteger) {
        return Value::integer(static_cast<int64_t>(number));
      }
      return Value::number(number);
    }
    case kJSTypeString:
      return Value::string(toUtf8(context, value));
    case kJSTypeObject: {
      JSObjectRef object = JSValueToObject(context, value, nullptr);
      // Functions have the object type too; without this test they would be read as maps of their
      // properties.
      if (JSObjectIsFunction(context, object)) break;
      if (JSValueIsArray(context, value)) return listFromScript(context, object, depth, error);
      return mapFromScript(context, object, depth, error);
    }
    default:
      break;
  }
  error = "a " + describeKind(context, value) + " cannot be passed to native code";
  return std::nullopt;
}

// Sets a number JSON could not hold where the text has null. Every object on the way is one the
// JSON reader has just made, so each step reads or replaces an own data property: nothing on a
// prototype is consulted and no script code runs.
void setUnwritten(JSContextRef context, JSValueRef made, const UnwrittenNumber& number) {
  JSObjectRef object = JSValueToObject(context, made, nullptr);
  // The path leads from the root to the number: for {"a": [1, NaN]} it is "a", then 1. The first
  // step fetches the array, the last overwrites its element 1. An empty path would change nothing,
  // but bare numbers never come this way.
  for (size_t i = 0; i < number.path.size(); ++i) {
    const JsonStep& step = number.path[i];
    bool last = i + 1 == number.path.size();
    JSValueRef next = nullptr;
    if (const size_t* index = std::get_if<size_t>(&step)) {
      if (last) {
        JSObjectSetPropertyAtIndex(context, object, static_cast<unsigned>(*index),
                                   JSValueMakeNumber(context, number.number), nullptr);
        return;
      }
      next = JSObjectGetPropertyAtIndex(context, object, static_cast<unsigned>(*index), nullptr);
    } else {
      JsString key(std::get<std::string_view>(step));
      if (last) {
        JSObjectSetProperty(context, object, key.get(), JSValueMakeNumber(context, number.number),
                            kJSPropertyAttributeNone, nullptr);
        return;
      }
      next = JSObjectGetProperty(context, object, key.get(), nullptr);
    }
    object = JSValueToObject(context, next, nullptr);
  }
}

}  // namespace

JSValueRef toScript(JSContextRef context, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return JSValueMakeNull(context);
    case Value::Kind::kBoolean:
      return JSValueMakeBoolean(context, value.asBoolean());
    case Value::Kind::kInteger:
    case Value::Kind::kNumber:
      // A lone NaN or infinity goes straight through here, with no need of the JSON text and its
      // patching.
      return JSValueMakeNumber(context, value.asNumber());
    case Value::Kind::kString:
      return makeScriptString(context, value.asString());
    case Value::Kind::kList:
    case Value::Kind::kMap:
      break;
  }
  // One text a thread, kept between answers so that it grows once; a large answer's room is given
  // back after it.
  constexpr size_t kKeptUnits = size_t{1} << 20;
  thread_local JsonBuffer<char16_t> json;
  json.clear();
  // Written again, recording where they lie, only when some number could not be written.
  std::vector<UnwrittenNumber> unwritten;
  // The first pass only counts the numbers JSON cannot hold, so ordinary values pay nothing for
  // recording paths.
  JsonWriter<char16_t> writer(json);
  writer.value(value);
  if (writer.unwrittenNumbers() > 0) {
    json.clear();
    JsonWriter<char16_t>(json, &unwritten).value(value);
  }
  JSStringRef text =
      JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(json.data()), json.size());
  // The engine string has its own copy of the characters, so the buffer may go before the parse.
  // Capacity is tested, not size, since capacity is the memory the thread would keep: at most 2^20
  // units of two bytes, or 2 MiB.
  if (json.capacity() > kKeptUnits) json = JsonBuffer<char16_t>();
  JSValueRef made = JSValueMakeFromJSONString(context, text);
  JSStringRelease(text);
  if (!made) return JSValueMakeNull(context);  // never: the text is ours and well-formed
  for (const UnwrittenNumber& number : unwritten) setUnwritten(context, made, number);
  return made;
}

// The error text is written only on failure; on success it keeps whatever the caller had in it.
std::optional<Value> fromScript(JSContextRef context, JSValueRef value, std::string& error) {
  return fromScriptAt(context, value, 0, error);
}

std::string describeKind(JSContextRef context, JSValueRef value) {
  switch (JSValueGetType(context, value)) {
    case kJSTypeUndefined:
      return "undefined";
    case kJSTypeNull:
      return "null";
    case kJSTypeBoolean:
      return "boolean";
    case kJSTypeNumber:
      return std::isnan(JSValueToNumber(context, value, nullptr)) ? "NaN" : "number";
    case kJSTypeString:
      return "string";
    case kJSTypeSymbol:
      return "symbol";
    case kJSTypeObject: {
      JSObjectRef object = JSValueToObject(context, value, nullptr);
      if (JSObjectIsFunction(context, object)) return "function";
      return JSValueIsArray(context, value) ? "array" : "object";
    }
    default:
      // Relies on the cases above naming the other types: a type the engine added later would also
      // be called a bigint.
      return "bigint";
  }
}

}  // namespace quillmoor::scripthost::internal
