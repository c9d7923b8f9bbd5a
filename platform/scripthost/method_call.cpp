/*
 * Reads a call's arguments by position for the method's entry. The typed accessors go through
 * valueAt or channelAt, which check the position and the held kind together; a mismatch stops a
 * build with assertions and otherwise yields nothing, which becomes the accessor's default.
 */
#include "platform/scripthost/method_call.h"

#include <cassert>

namespace quillmoor::scripthost {

const Value* MethodCall::valueAt(size_t index) const {
  const Value* value = index < arguments_.size() ? std::get_if<Value>(&arguments_[index]) : nullptr;
  assert(value && "argument is not a value");
  return value;
}

template <typename T>
T MethodCall::channelAt(size_t index) const {
  const T* channel = index < arguments_.size() ? std::get_if<T>(&arguments_[index]) : nullptr;
  assert(channel && "argument is not that kind of channel");
  // Hands out a copy, so the channel can be kept after this MethodCall is gone.
  return channel ? *channel : T();
}

std::optional<std::string> MethodCall::text(size_t index) const {
  const Value* value = valueAt(index);
  // A null argument is a held Value, so it passes valueAt and is told apart here; an empty string
  // still comes back as a present text.
  if (!value || !value->isString()) return std::nullopt;
  return std::string(value->asString());
}

int64_t MethodCall::integer(size_t index) const {
  const Value* value = valueAt(index);
  return value ? value->asInteger() : 0;
}

double MethodCall::number(size_t index) const {
  const Value* value = valueAt(index);
  return value ? value->asNumber() : 0.0;
}

bool MethodCall::boolean(size_t index) const {
  const Value* value = valueAt(index);
  return value && value->asBoolean();
}

const Value& MethodCall::value(size_t index) const {
  // Static, so that the returned reference stays good after the call.
  static const Value kNull;
  const Value* value = valueAt(index);
  return value ? *value : kNull;
}

ResponseCallback MethodCall::callback(size_t index) const {
  return channelAt<ResponseCallback>(index);
}
PromiseResolve MethodCall::resolve(size_t index) const {
  return channelAt<PromiseResolve>(index);
}
PromiseReject MethodCall::reject(size_t index) const {
  return channelAt<PromiseReject>(index);
}

}  // namespace quillmoor::scripthost
