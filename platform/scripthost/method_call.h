// MethodCall: the arguments of one script call of an exported method, already converted by the host
// to the kinds the method's declaration names, in declaration order.
//
// The host builds a MethodCall on the script's thread and hands it to the method's entry on the
// module's method queue (or, for a synchronous method, on the script's thread). The entry, generated
// by exportMethod (method_export.h), reads each argument with the accessor of its declared kind.
// Reading an argument as another kind, or past the end (which only a hand-written entry could do),
// gives the kind's empty value (and fails a debug assertion) rather than undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/scripthost/result_channels.h"

namespace quillmoor::scripthost {

class MethodCall {
 public:
  using Argument = std::variant<Value, ResponseCallback, PromiseResolve, PromiseReject>;

  MethodCall() = default;
  explicit MethodCall(std::vector<Argument> arguments) : arguments_(std::move(arguments)) {}

  size_t size() const { return arguments_.size(); }

  // Text: no value when the script passed null or undefined.
  std::optional<std::string> text(size_t index) const;
  // Integer: the script's number without its fraction (truncated toward zero).
  int64_t integer(size_t index) const;
  double number(size_t index) const;
  bool boolean(size_t index) const;
  // Map, List and Any arguments (null when the script passed null or undefined).
  const Value& value(size_t index) const;
  ResponseCallback callback(size_t index) const;
  PromiseResolve resolve(size_t index) const;
  PromiseReject reject(size_t index) const;

  // A synchronous method's result, handed back to the calling script (null unless set).
  void setResult(Value result) { result_ = std::move(result); }
  const Value& result() const { return result_; }

 private:
  const Value* valueAt(size_t index) const;
  template <typename T>
  T channelAt(size_t index) const;

  std::vector<Argument> arguments_;
  Value result_;
};

}  // namespace quillmoor::scripthost
