/*
 * Implements one-shot answers on a state object shared by all copies of a handle. A call first
 * claims the channel; the winner moves the stored function out and runs it on its own thread, and
 * later calls return without effect. Because a promise's two handles hold the same channel,
 * resolving also rules out rejecting. If the last handle goes with no claim made, the channel's
 * destructor runs the drop hook.
 */
#include "platform/scripthost/result_channels.h"

#include <atomic>

namespace quillmoor::scripthost {

// One answer's worth of state, shared by every handle of a callback or a promise.
class ResultChannel {
 public:
  explicit ResultChannel(std::function<void()> onDropped) : onDropped_(std::move(onDropped)) {}
  // Runs on whichever thread lets go of the last handle, so the hook must be fit to run there.
  ~ResultChannel() {
    if (!answered_.load(std::memory_order_acquire) && onDropped_) onDropped_();
  }

  // True for exactly one caller.
  bool claim() { return !answered_.exchange(true, std::memory_order_acq_rel); }
  bool answered() const { return answered_.load(std::memory_order_acquire); }

  ResponseCallback::Deliver deliver;
  Promise::OnResolve onResolve;
  Promise::OnReject onReject;

 private:
  std::atomic<bool> answered_{false};
  std::function<void()> onDropped_;
};

ResponseCallback::ResponseCallback(Deliver deliver, std::function<void()> onDropped)
    : channel_(std::make_shared<ResultChannel>(std::move(onDropped))) {
  channel_->deliver = std::move(deliver);
}

void ResponseCallback::operator()(std::vector<Value> arguments) const {
  if (!channel_ || !channel_->claim()) return;
  // Released right after delivery, so the script's function is not held longer than needed.
  auto deliver = std::move(channel_->deliver);
  if (deliver) deliver(std::move(arguments));
}

// Turns true at the claim, so it can be true while delivery is still running. An unconnected
// callback reports false.
bool ResponseCallback::answered() const {
  return channel_ && channel_->answered();
}

void PromiseResolve::operator()(Value value) const {
  if (!channel_ || !channel_->claim()) return;
  auto onResolve = std::move(channel_->onResolve);
  // The losing function can no longer run; clearing it frees what it captured now and not when the
  // last handle goes.
  channel_->onReject = nullptr;
  if (onResolve) onResolve(std::move(value));
}

bool PromiseResolve::answered() const {
  return channel_ && channel_->answered();
}

void PromiseReject::operator()(std::string code, std::string message) const {
  if (!channel_ || !channel_->claim()) return;
  auto onReject = std::move(channel_->onReject);
  channel_->onResolve = nullptr;
  if (onReject) onReject(std::move(code), std::move(message));
}

bool PromiseReject::answered() const {
  return channel_ && channel_->answered();
}

Promise Promise::make(OnResolve onResolve, OnReject onReject, std::function<void()> onDropped) {
  auto channel = std::make_shared<ResultChannel>(std::move(onDropped));
  channel->onResolve = std::move(onResolve);
  channel->onReject = std::move(onReject);
  Promise promise;
  promise.resolve.channel_ = channel;
  promise.reject.channel_ = channel;
  return promise;
}

}  // namespace quillmoor::scripthost
