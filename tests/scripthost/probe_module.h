// Probe: a module for host tests. It records what its entries receive and answers as each test
// asks. State is process-wide (module classes are made through plain functions); each test resets
// it with Probe::reset().
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/scripthost/event_emitter_module.h"
#include "platform/scripthost/result_channels.h"
#include "platform/scripthost/script_module.h"

namespace quillmoor::scripthost::testing {

struct ProbeState {
  std::mutex mutex;
  std::vector<Value> received;  // one per recording call, in the order entries ran
  std::vector<ResponseCallback> keptCallbacks;
  std::vector<Promise> keptPromises;
  std::optional<std::thread::id> createdOn;
  std::optional<std::thread::id> plainCreatedOn;
  std::atomic<int> inCall{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread::id> callThreads;
  std::vector<std::thread> workers;  // answer from other threads; joined by reset()

  void record(Value value) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(value));
    callThreads.push_back(std::this_thread::get_id());
  }
};

class Probe final : public EventEmitterModule {
 public:
  static ProbeState& state();
  static void reset();
  // Declares the events "tick" and "tock"; set up on the main thread.
  static ModuleClass moduleClass();
  // No events, no main-thread set-up, one synchronous method.
  static ModuleClass plainClass();

  Probe() = default;
};

}  // namespace quillmoor::scripthost::testing
