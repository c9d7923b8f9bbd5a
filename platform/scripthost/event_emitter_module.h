// EventEmitterModule: the base of modules that send events to the script.
//
// A module class that declares event names (ModuleClass::eventNames) makes instances of a class
// derived from this one. The host exports the two listener methods after the module's own
// methods, in this order:
//
//   startListening:(Text *)eventName   a script listener for eventName was added
//   stopListening:(Number)count        count script listeners were removed
//
// and attaches an event sink that carries sent events to the script's thread.
//
// Observation: with observation enabled (plain construction) an event is delivered only while the
// script has at least one listener; the first listener starts observation and the last one to go
// stops it (startObserving/stopObserving). With observation disabled, every event is delivered
// whether or not the script listens, and the hooks are never called.
//
// Thread safety: sendEvent may be called from any thread; the listener methods run on the module's
// method queue; the bookkeeping is under the module's own lock. The observation hooks run on the
// method queue with no lock held.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/foundation/value.h"
#include "platform/scripthost/script_module.h"

namespace quillmoor::scripthost {

enum class EventObservation { kEnabled, kDisabled };

class EventEmitterModule : public ScriptModule {
 public:
  // Takes one event to the script. Any thread; must not call back into the module.
  using EventSink = std::function<void(std::string_view eventName, Value body)>;

  // The listener methods the host adds after the module's own exports.
  static std::span<const ExportRecord> listenerExports();

  // Sends an event to the script. Dropped when the name is not declared (with a line on standard
  // error), when no host is attached, or, with observation enabled, while nobody listens.
  void sendEvent(std::string_view eventName, Value body);

  void startListening(std::optional<std::string> eventName);
  void stopListening(double count);
  int listenerCount() const;
  EventObservation observation() const { return observation_; }

  // Host side: the declared names and where events go. Called by the host once the module exists;
  // detachEventSink() at the host's teardown.
  void attachEventSink(std::span<const std::string_view> declaredEvents, EventSink sink);
  void detachEventSink();

 protected:
  explicit EventEmitterModule(EventObservation observation = EventObservation::kEnabled)
      : observation_(observation) {}

  // For a derived constructor that delegates to its plain one. REQUIRES: called while constructing.
  void disableEventObservation() { observation_ = EventObservation::kDisabled; }

  virtual void startObserving() {}
  virtual void stopObserving() {}

 private:
  bool declares(std::string_view eventName) const REQUIRES(mutex_);

  EventObservation observation_;
  mutable Mutex mutex_;
  std::vector<std::string> declaredEvents_ GUARDED_BY(mutex_);
  EventSink sink_ GUARDED_BY(mutex_);
  int listeners_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quillmoor::scripthost
