/*
 * Checks when an event sent by native code reaches the sink a host attached. A counting subclass
 * shows when observation starts and stops, and a recording sink keeps the names that got through.
 * With observation enabled, delivery depends on the listener count, which the start and stop calls
 * change; with it disabled, an attached sink is enough.
 */
#include "platform/scripthost/event_emitter_module.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace quillmoor::scripthost {
namespace {

constexpr std::array<std::string_view, 2> kDeclared{"tick", "tock"};

class Emitter final : public EventEmitterModule {
 public:
  explicit Emitter(EventObservation observation) : EventEmitterModule(observation) {}
  int started = 0;
  int stopped = 0;

 protected:
  void startObserving() override { ++started; }
  void stopObserving() override { ++stopped; }
};

struct Sent {
  std::vector<std::string> names;
  // The returned function captures this, so the Sent object must stay in place for as long as the
  // sink is called.
  EventEmitterModule::EventSink sink() {
    return [this](std::string_view name, Value) { names.emplace_back(name); };
  }
};

TEST(EventEmitterModuleTest, DeliversOnlyWhileTheScriptListens) {
  Emitter emitter(EventObservation::kEnabled);
  Sent sent;
  emitter.attachEventSink(kDeclared, sent.sink());

  emitter.sendEvent("tick", Value());
  EXPECT_TRUE(sent.names.empty());

  emitter.startListening("tick");
  emitter.startListening("tock");
  EXPECT_EQ(emitter.started, 1);  // observation starts with the first listener only
  emitter.sendEvent("tick", Value());
  emitter.sendEvent("tock", Value());
  EXPECT_EQ(sent.names, (std::vector<std::string>{"tick", "tock"}));

  emitter.stopListening(1);
  EXPECT_EQ(emitter.stopped, 0);
  // Two listeners less one leaves 1; taking 5 more stops at 0, not -4, and ends observation once.
  emitter.stopListening(5);  // more than there are: down to none
  EXPECT_EQ(emitter.listenerCount(), 0);
  EXPECT_EQ(emitter.stopped, 1);
  emitter.sendEvent("tick", Value());
  EXPECT_EQ(sent.names.size(), 2u);
}

TEST(EventEmitterModuleTest, RefusesUndeclaredNamesAndOddCounts) {
  Emitter emitter(EventObservation::kEnabled);
  Sent sent;
  emitter.attachEventSink(kDeclared, sent.sink());
  // Names match by exact case, so "Tick" is refused although "tick" is declared.
  emitter.startListening("Tick");
  emitter.startListening(std::nullopt);
  EXPECT_EQ(emitter.listenerCount(), 0);
  EXPECT_EQ(emitter.started, 0);

  emitter.startListening("tick");
  emitter.sendEvent("undeclared", Value());
  EXPECT_TRUE(sent.names.empty());
  // None of these removes a listener: 0.5 holds no whole one, and NaN must not upset the count.
  for (double odd : {0.0, -1.0, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
    emitter.stopListening(odd);
  }
  EXPECT_EQ(emitter.listenerCount(), 1);
  // Counts as 1, taking the count from 1 to 0.
  emitter.stopListening(1.9);  // whole listeners only
  EXPECT_EQ(emitter.listenerCount(), 0);
}

TEST(EventEmitterModuleTest, WithoutObservationEveryEventGoesOut) {
  Emitter emitter(EventObservation::kDisabled);
  Sent sent;
  emitter.sendEvent("tick", Value());  // no host yet: nowhere to go
  emitter.attachEventSink(kDeclared, sent.sink());
  emitter.sendEvent("tick", Value());
  emitter.startListening("tock");
  emitter.stopListening(1);
  EXPECT_EQ(sent.names, std::vector<std::string>{"tick"});
  // Listeners came and went above, yet neither hook ran.
  EXPECT_EQ(emitter.started + emitter.stopped, 0);

  // After detaching, sending is harmless and the list keeps its single entry.
  emitter.detachEventSink();
  emitter.sendEvent("tick", Value());
  EXPECT_EQ(sent.names.size(), 1u);
}

}  // namespace
}  // namespace quillmoor::scripthost
