/*
 * Native entries for host tests to call from script, covering different ways to take arguments and
 * to answer. Many record what they received in the shared ProbeState and then answer through a
 * callback, a promise or a return value. The export tables tie the declarations to these
 * functions, and moduleClass and plainClass hand the tables to the host. As the state belongs to
 * the whole process, records from one test stay until reset is called.
 */
#include "tests/scripthost/probe_module.h"

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/scripthost/method_export.h"

namespace quillmoor::scripthost::testing {

namespace {

using Resolve = PromiseResolve;
using Reject = PromiseReject;

// The optional keeps a null text apart from an empty one: null is recorded as null and answered
// with present false and text null, while an empty text has present true.
void text(ScriptModule&, std::optional<std::string> received, Resolve resolve, Reject) {
  Value value = received ? Value::string(*received) : Value::null();
  Probe::state().record(value);
  resolve(Value::map({{"present", Value::boolean(received.has_value())}, {"text", value}}));
}
void integer(ScriptModule&, int64_t received, Resolve resolve, Reject) {
  Probe::state().record(Value::integer(received));
  resolve(Value::integer(received));
}
void number(ScriptModule&, double received, Resolve resolve, Reject) {
  Probe::state().record(Value::number(received));
  resolve(Value::number(received));
}
void flag(ScriptModule&, bool received, Resolve resolve, Reject) {
  Probe::state().record(Value::boolean(received));
  resolve(Value::boolean(received));
}
// Map, List and Any arguments alike.
void echo(ScriptModule&, const Value& value, Resolve resolve, Reject) {
  Probe::state().record(value);
  resolve(value);
}

// One call with four values of different kinds, and the null is not the last, so a lost or shifted
// argument shows.
void spread(ScriptModule&, ResponseCallback callback) {
  callback({Value::integer(1), Value::string("two"), Value::null(), Value::boolean(true)});
}
void twice(ScriptModule&, ResponseCallback callback) {
  callback({Value::string("first")});
  callback({Value::string("second")});
}
// Three answers to one promise, each with its own text, so a test can tell which one reached the
// script.
void promiseTwice(ScriptModule&, Resolve resolve, Reject reject) {
  resolve(Value::string("first"));
  reject("E_LATE", "too late");
  resolve(Value::string("second"));
}
// Returns without answering, and the callback is dropped unused.
void dropCallback(ScriptModule&, ResponseCallback) {}
void dropPromise(ScriptModule&, Resolve, Reject) {}
void keepCallback(ScriptModule&, ResponseCallback callback) {
  std::lock_guard lock(Probe::state().mutex);
  Probe::state().keptCallbacks.push_back(std::move(callback));
}
// Both halves are kept together, so a test can settle the promise either way after this entry has
// returned.
void keepPromise(ScriptModule&, Resolve resolve, Reject reject) {
  std::lock_guard lock(Probe::state().mutex);
  Probe::state().keptPromises.push_back(Promise{std::move(resolve), std::move(reject)});
}
// These are plain strings, not optionals, so a null code or message arrives as an empty text.
void rejectWith(ScriptModule&, std::string code, std::string message, Resolve, Reject reject) {
  reject(std::move(code), std::move(message));
}
// Answers from a thread of its own, after `milliseconds`.
void resolveElsewhere(ScriptModule&, double milliseconds, Resolve resolve, Reject) {
  // Microseconds let fractions of a millisecond survive: 1.5 becomes 1500, while anything below
  // one microsecond is cut off.
  auto delay = std::chrono::microseconds(static_cast<int64_t>(milliseconds * 1000));
  Value value = Value::number(milliseconds);
  std::lock_guard lock(Probe::state().mutex);
  // The thread captures by copy because it goes on after this call has returned and its arguments
  // are gone.
  Probe::state().workers.emplace_back([resolve, value, delay] {
    std::this_thread::sleep_for(delay);
    resolve(value);
  });
}
// Records its argument and whether another call ran at the same time.
void ordered(ScriptModule&, int64_t value, Resolve resolve, Reject) {
  ProbeState& state = Probe::state();
  // fetch_add gives the count before this call: 0 when it is alone, 1 when one other call has not
  // yet reached its decrement.
  if (state.inCall.fetch_add(1) != 0) state.overlapped = true;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  state.record(Value::integer(value));
  // Lowered before answering, so a call set off by this answer is not taken for an overlap.
  state.inCall.fetch_sub(1);
  resolve(Value::integer(value));
}
void throwing(ScriptModule&, ResponseCallback) {
  throw std::runtime_error("probe failure");
}
// Resolves after sending, so the event reaches the script before the promise settles.
void emit(Probe& probe, std::string eventName, const Value& body, Resolve resolve, Reject) {
  probe.sendEvent(eventName, body);
  resolve(Value());
}
void listeners(Probe& probe, Resolve resolve, Reject) {
  resolve(Value::integer(probe.listenerCount()));
}
// Exported as `originalName` with the script name ` renamed `, which loses its outer blanks, so
// the script calls it `renamed`.
void named(ScriptModule&, Resolve resolve, Reject) {
  resolve(Value::string("renamed"));
}
Value sum(ScriptModule&, double a, double b) {
  Probe::state().record(Value::string("sum"));
  return Value::number(a + b);
}
// The recorded null is only a carrier: record also notes the calling thread, and that is what a
// test reads.
void threadOf(ScriptModule&, Resolve resolve, Reject) {
  Probe::state().record(Value::null());
  resolve(Value());
}

// exportMethod checks each declaration against its function at compile time, so a change to a
// parameter list has to be made in both places.
constexpr ExportRecord kProbeExports[] = {
    exportMethod<"text:(Text *)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &text>(),
    exportMethod<"integer:(Integer *)value resolve:(PromiseResolve)resolve "
                 "reject:(PromiseReject)reject",
                 &integer>(),
    exportMethod<
        "number:(Number)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
        &number>(),
    exportMethod<"flag:(Boolean)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &flag>(),
    exportMethod<"map:(Map *)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &echo>(),
    exportMethod<"list:(List *)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &echo>(),
    exportMethod<"any:(Any)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &echo>(),
    exportMethod<"spread:(ResponseCallback)callback", &spread>(),
    exportMethod<"twice:(ResponseCallback)callback", &twice>(),
    exportMethod<"promiseTwice:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &promiseTwice>(),
    exportMethod<"dropCallback:(ResponseCallback)callback", &dropCallback>(),
    exportMethod<"dropPromise:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &dropPromise>(),
    exportMethod<"keepCallback:(ResponseCallback)callback", &keepCallback>(),
    exportMethod<"keepPromise:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &keepPromise>(),
    exportMethod<"rejectWith:(Text *)code message:(Text *)message resolve:(PromiseResolve)resolve "
                 "reject:(PromiseReject)reject",
                 &rejectWith>(),
    exportMethod<"resolveElsewhere:(Number)milliseconds resolve:(PromiseResolve)resolve "
                 "reject:(PromiseReject)reject",
                 &resolveElsewhere>(),
    exportMethod<
        "ordered:(Integer)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
        &ordered>(),
    exportMethod<"throwing:(ResponseCallback)callback", &throwing>(),
    exportMethod<"emit:(Text *)eventName body:(Any)body resolve:(PromiseResolve)resolve "
                 "reject:(PromiseReject)reject",
                 &emit>(),
    exportMethod<"listeners:(PromiseResolve)resolve reject:(PromiseReject)reject", &listeners>(),
    exportMethod<"originalName:(PromiseResolve)resolve reject:(PromiseReject)reject", &named>(
        RunsOn::kMethodQueue, " renamed "),
};

constexpr ExportRecord kPlainExports[] = {
    exportMethod<"sum:(Number)a to:(Number)b", &sum>(RunsOn::kScriptThread),
    exportMethod<"whereAmI:(PromiseResolve)resolve reject:(PromiseReject)reject", &threadOf>(),
};

constexpr std::array<std::string_view, 2> kProbeEvents{"tick", "tock"};

// Needs no members of its own: its entries take any ScriptModule and record into Probe's state.
class PlainProbe final : public ScriptModule {};

}  // namespace

// Made on first use and never deleted, so no destructor runs at exit, when a worker might still
// use the state or a thread not yet joined would end the program.
ProbeState& Probe::state() {
  static ProbeState* state = new ProbeState();
  return *state;
}

// Call it when no entry is running. An `ordered` call still inside would take the zeroed count to
// -1, and the next one would read that -1 and report an overlap.
void Probe::reset() {
  ProbeState& s = state();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s.mutex);
    workers.swap(s.workers);
  }
  // Joined without holding the mutex, because a worker's answer may set off a call that records,
  // and record needs the mutex. Joining before the clearing below also keeps such late records out
  // of the next test.
  for (std::thread& worker : workers) worker.join();
  std::lock_guard lock(s.mutex);
  s.received.clear();
  s.keptCallbacks.clear();
  s.keptPromises.clear();
  s.createdOn.reset();
  s.plainCreatedOn.reset();
  s.inCall = 0;
  s.overlapped = false;
  s.callThreads.clear();
}

ModuleClass Probe::moduleClass() {
  return ModuleClass{
      .registrationName = "Probe",
      .className = "ProbeModule",
      .exportTable = []() -> std::span<const ExportRecord> { return kProbeExports; },
      .eventNames = []() -> std::span<const std::string_view> { return kProbeEvents; },
      .requiresMainThreadSetup = [] { return true; },
      .create = []() -> std::shared_ptr<ScriptModule> {
        std::lock_guard lock(state().mutex);
        // Lets a test compare the creating thread with the main thread, which this class asks for
        // in requiresMainThreadSetup.
        state().createdOn = std::this_thread::get_id();
        return std::make_shared<Probe>();
      },
  };
}

// With an empty registration name the module goes by its class name, PlainProbe.
ModuleClass Probe::plainClass() {
  return ModuleClass{
      .registrationName = "",
      .className = "PlainProbe",
      .exportTable = []() -> std::span<const ExportRecord> { return kPlainExports; },
      .eventNames = nullptr,
      .requiresMainThreadSetup = [] { return false; },
      .create = []() -> std::shared_ptr<ScriptModule> {
        std::lock_guard lock(state().mutex);
        state().plainCreatedOn = std::this_thread::get_id();
        return std::make_shared<PlainProbe>();
      },
  };
}

}  // namespace quillmoor::scripthost::testing
