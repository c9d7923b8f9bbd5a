#include "platform/scripthost/internal/js_values.h"

#include <cmath>
#include <vector>

#include "platform/scripthost/internal/js_text.h"

namespace quillmoor::scripthost::internal {

namespace {

constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53
// Sparse arrays can claim any length; reading each hole would never end.
constexpr double kMaxLength = 16777216.0;

std::optional<Value> fromScriptAt(JSContextRef context, JSValueRef value, int depth,
                                  std::string& error);

std::optional<Value> listFromScript(JSContextRef context, JSObjectRef array, int depth,
                                    std::string& error) {
  JsString lengthName("length");
  JSValueRef lengthValue = JSObjectGetProperty(context, array, lengthName.get(), nullptr);
  double length = JSValueToNumber(context, lengthValue, nullptr);
  if (!(length <= kMaxLength)) {
    error = "an array longer than " + std::to_string(static_cast<int64_t>(kMaxLength)) +
            " elements cannot be passed to native code";
    return std::nullopt;
  }
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(length));
  for (unsigned i = 0; i < length; ++i) {
    JSValueRef exception = nullptr;
    JSValueRef item = JSObjectGetPropertyAtIndex(context, array, i, &exception);
    if (exception) {
      error = "an array element could not be read";
      return std::nullopt;
    }
    std::optional<Value> converted = fromScriptAt(context, item, depth + 1, error);
    if (!converted) return std::nullopt;
    items.push_back(std::move(*converted));
  }
  return Value::list(std::move(items));
}

std::optional<Value> mapFromScript(JSContextRef context, JSObjectRef object, int depth,
                                   std::string& error) {
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(context, object);
  size_t count = JSPropertyNameArrayGetCount(names);
  std::vector<std::pair<std::string, Value>> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    JSValueRef exception = nullptr;
    JSValueRef item = JSObjectGetProperty(context, object, name, &exception);
    std::optional<Value> converted;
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
      if (std::trunc(number) == number && std::fabs(number) <= kMaxSafeInteger) {
        return Value::integer(static_cast<int64_t>(number));
      }
      return Value::number(number);
    }
    case kJSTypeString:
      return Value::string(toUtf8(context, value));
    case kJSTypeObject: {
      JSObjectRef object = JSValueToObject(context, value, nullptr);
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

}  // namespace

JSValueRef toScript(JSContextRef context, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return JSValueMakeNull(context);
    case Value::Kind::kBoolean:
      return JSValueMakeBoolean(context, value.asBoolean());
    case Value::Kind::kInteger:
    case Value::Kind::kNumber:
      return JSValueMakeNumber(context, value.asNumber());
    case Value::Kind::kString:
      return makeScriptString(context, value.asString());
    case Value::Kind::kList: {
      std::span<const Value> items = value.asList();
      // Each item goes into the array as soon as it is made: the collector may run while later
      // items are converted, and it sees only what the stack or a live object holds (a vector's
      // heap buffer is neither).
      JSObjectRef array = JSObjectMakeArray(context, 0, nullptr, nullptr);
      for (size_t i = 0; i < items.size(); ++i) {
        JSObjectSetPropertyAtIndex(context, array, static_cast<unsigned>(i),
                                   toScript(context, items[i]), nullptr);
      }
      return array;
    }
    case Value::Kind::kMap: {
      JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
      for (size_t i = 0; i < value.mapSize(); ++i) {
        JsString key(value.mapKeyAt(i));
        JSObjectSetProperty(context, object, key.get(), toScript(context, value.mapValueAt(i)),
                            kJSPropertyAttributeNone, nullptr);
      }
      return object;
    }
  }
  return JSValueMakeUndefined(context);
}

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
      return "bigint";
  }
}

}  // namespace quillmoor::scripthost::internal
