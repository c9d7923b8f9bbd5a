/*
 * Sends a module's declared events to the attached sink and counts listeners, so that observing
 * starts with the first and stops with the last. The sink, the declared names and the count share
 * one mutex, which is released before the sink, startObserving() or stopObserving() is called.
 */
#include "platform/scripthost/event_emitter_module.h"

#include <cmath>
#include <cstdio>

#include "platform/scripthost/method_export.h"

namespace quillmoor::scripthost {

namespace {

// The count is declared as a Number and arrives as a double, so stopListening has to handle
// fractions and NaN.
constexpr ExportRecord kListenerExports[] = {
    exportMethod<"startListening:(Text *)eventName", &EventEmitterModule::startListening>(),
    exportMethod<"stopListening:(Number)count", &EventEmitterModule::stopListening>(),
};

void complain(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
}

}  // namespace

std::span<const ExportRecord> EventEmitterModule::listenerExports() {
  return kListenerExports;
}

// Takes no lock itself; callers hold mutex_.
bool EventEmitterModule::declares(std::string_view eventName) const {
  for (const std::string& name : declaredEvents_) {
    if (name == eventName) return true;
  }
  return false;
}

void EventEmitterModule::sendEvent(std::string_view eventName, Value body) {
  EventSink sink;
  {
    MutexLock lock(mutex_);
    if (!sink_) return;
    if (!declares(eventName)) {
      complain("EventEmitterModule: event \"" + std::string(eventName) +
               "\" is not declared by its module; not sent");
      return;
    }
    // Only modules with observation enabled drop events for want of listeners; others send
    // whatever the count.
    if (observation_ == EventObservation::kEnabled && listeners_ == 0) return;
    // The copy keeps the sink callable once the lock is gone, even if detachEventSink runs in
    // between.
    sink = sink_;
  }
  sink(eventName, std::move(body));
}

void EventEmitterModule::startListening(std::optional<std::string> eventName) {
  bool first = false;
  {
    MutexLock lock(mutex_);
    if (!eventName || !declares(*eventName)) {
      complain("EventEmitterModule: no event \"" + eventName.value_or("null") + "\" to listen for");
      return;
    }
    first = listeners_++ == 0;
  }
  if (first && observation_ == EventObservation::kEnabled) startObserving();
}

void EventEmitterModule::stopListening(double count) {
  if (!(count >= 1)) return;  // also NaN
  bool last = false;
  {
    MutexLock lock(mutex_);
    if (listeners_ == 0) return;
    // Comparing before the cast keeps huge or infinite counts away from the int conversion. With 3
    // listeners, 2.7 removes 2 and leaves 1, while 1e300 removes all 3.
    int removed = count >= listeners_ ? listeners_ : static_cast<int>(std::trunc(count));
    listeners_ -= removed;
    last = listeners_ == 0;
  }
  if (last && observation_ == EventObservation::kEnabled) stopObserving();
}

int EventEmitterModule::listenerCount() const {
  MutexLock lock(mutex_);
  return listeners_;
}

void EventEmitterModule::attachEventSink(std::span<const std::string_view> declaredEvents,
                                         EventSink sink) {
  MutexLock lock(mutex_);
  declaredEvents_.assign(declaredEvents.begin(), declaredEvents.end());
  sink_ = std::move(sink);
}

void EventEmitterModule::detachEventSink() {
  // Declared before the lock, so it is destroyed after the unlock and whatever the sink owns is
  // not torn down under mutex_.
  EventSink old;
  MutexLock lock(mutex_);
  old.swap(sink_);
}

}  // namespace quillmoor::scripthost
