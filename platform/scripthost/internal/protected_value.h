// ProtectedValue: one engine value kept from the collector for as long as its owner lives:
// protected when made, unprotected when destroyed or reset. Move-only, so each protection has
// exactly one owner and is undone exactly once.
//
// REQUIRES: made, moved, reset and destroyed on the script thread, while its context lives (the
// runtime's owners all go before its context does). An owner given a counter adds one to it while
// it holds a value: the host's count of script values held for native code.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace quillmoor::scripthost::internal {

class ProtectedValue {
 public:
  ProtectedValue() = default;
  ProtectedValue(JSContextRef context, JSValueRef value, size_t* count = nullptr)
      : context_(context), value_(value), count_(count) {
    JSValueProtect(context_, value_);
    if (count_) ++*count_;
  }
  ~ProtectedValue() { reset(); }
  ProtectedValue(ProtectedValue&& other) noexcept
      : context_(other.context_),
        value_(std::exchange(other.value_, nullptr)),
        count_(other.count_) {}
  ProtectedValue& operator=(ProtectedValue&& other) noexcept {
    if (this != &other) {
      reset();
      context_ = other.context_;
      value_ = std::exchange(other.value_, nullptr);
      count_ = other.count_;
    }
    return *this;
  }
  ProtectedValue(const ProtectedValue&) = delete;
  ProtectedValue& operator=(const ProtectedValue&) = delete;

  JSValueRef get() const { return value_; }
  // REQUIRES: the value is an object (a function, a promise's resolve, ...). The engine's object
  // and value handles are one pointer; only the C API's types tell them apart.
  JSObjectRef object() const { return const_cast<JSObjectRef>(value_); }

  void reset() {
    if (!value_) return;
    JSValueUnprotect(context_, std::exchange(value_, nullptr));
    if (count_) --*count_;
  }

 private:
  JSContextRef context_ = nullptr;
  JSValueRef value_ = nullptr;
  size_t* count_ = nullptr;
};

// The values, as the engine's call functions take them.
inline std::vector<JSValueRef> valuesOf(const std::vector<ProtectedValue>& owners) {
  std::vector<JSValueRef> values;
  values.reserve(owners.size());
  for (const ProtectedValue& owner : owners) values.push_back(owner.get());
  return values;
}

}  // namespace quillmoor::scripthost::internal
