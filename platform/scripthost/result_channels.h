// The channels through which a module method answers the script: a response callback, or a
// promise's resolve and reject. These are the module-facing half of the script host; the host
// makes them around the script's functions and a module only calls them.
//
// Every channel is answered at most once: the first call is delivered, later calls are ignored.
// A promise's resolve and reject share that one answer. Handles are cheap to copy and any thread
// may call them; the host carries the answer to the script's thread. When the last copy of an
// unanswered channel is dropped, the host is told (its release hook runs once) so it can let go of
// the script's function without leaking it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace quillmoor::scripthost {

class ResultChannel;

class ResponseCallback {
 public:
  using Deliver = std::function<void(std::vector<Value> arguments)>;
  // `deliver` runs at most once; `onDropped` runs if the last handle goes without an answer.
  explicit ResponseCallback(Deliver deliver, std::function<void()> onDropped = {});
  ResponseCallback() = default;  // an unconnected callback: calls are ignored

  // The script's function receives the list's elements as its arguments.
  void operator()(std::vector<Value> arguments) const;
  bool answered() const;

 private:
  std::shared_ptr<ResultChannel> channel_;
};

class PromiseResolve {
 public:
  void operator()(Value value) const;
  bool answered() const;

 private:
  friend struct Promise;
  std::shared_ptr<ResultChannel> channel_;
};

class PromiseReject {
 public:
  void operator()(std::string code, std::string message) const;
  bool answered() const;

 private:
  friend struct Promise;
  std::shared_ptr<ResultChannel> channel_;
};

// A promise's pair of channels. Made by the host around the script's promise.
struct Promise {
  using OnResolve = std::function<void(Value)>;
  using OnReject = std::function<void(std::string code, std::string message)>;
  static Promise make(OnResolve onResolve, OnReject onReject, std::function<void()> onDropped = {});

  PromiseResolve resolve;
  PromiseReject reject;
};

}  // namespace quillmoor::scripthost
