#include "tests/scripthost/probe_module.h"

#include <array>
#include <chrono>
#include <stdexcept>

namespace quillmoor::scripthost::testing {

namespace {

Probe& probe(ScriptModule& module) {
  return static_cast<Probe&>(module);
}

void echo(MethodCall& call) {
  Value value = call.value(0);
  Probe::state().record(value);
  call.resolve(1)(value);
}

void text(ScriptModule&, MethodCall& call) {
  std::optional<std::string> received = call.text(0);
  Value value = received ? Value::string(*received) : Value::null();
  Probe::state().record(value);
  call.resolve(1)(Value::map({{"present", Value::boolean(received.has_value())}, {"text", value}}));
}
void integer(ScriptModule&, MethodCall& call) {
  Value value = Value::integer(call.integer(0));
  Probe::state().record(value);
  call.resolve(1)(value);
}
void number(ScriptModule&, MethodCall& call) {
  Value value = Value::number(call.number(0));
  Probe::state().record(value);
  call.resolve(1)(value);
}
void flag(ScriptModule&, MethodCall& call) {
  Value value = Value::boolean(call.boolean(0));
  Probe::state().record(value);
  call.resolve(1)(value);
}
void anyValue(ScriptModule&, MethodCall& call) {
  echo(call);
}

void spread(ScriptModule&, MethodCall& call) {
  call.callback(0)({Value::integer(1), Value::string("two"), Value::null(), Value::boolean(true)});
}
void twice(ScriptModule&, MethodCall& call) {
  ResponseCallback callback = call.callback(0);
  callback({Value::string("first")});
  callback({Value::string("second")});
}
void promiseTwice(ScriptModule&, MethodCall& call) {
  call.resolve(0)(Value::string("first"));
  call.reject(1)("E_LATE", "too late");
  call.resolve(0)(Value::string("second"));
}
void dropCallback(ScriptModule&, MethodCall&) {}
void dropPromise(ScriptModule&, MethodCall&) {}
void keepCallback(ScriptModule&, MethodCall& call) {
  std::lock_guard lock(Probe::state().mutex);
  Probe::state().keptCallbacks.push_back(call.callback(0));
}
void keepPromise(ScriptModule&, MethodCall& call) {
  std::lock_guard lock(Probe::state().mutex);
  Probe::state().keptPromises.push_back(Promise{call.resolve(0), call.reject(1)});
}
void rejectWith(ScriptModule&, MethodCall& call) {
  call.reject(3)(call.text(0).value_or(""), call.text(1).value_or(""));
}
// Answers from a thread of its own, after `milliseconds`.
void resolveElsewhere(ScriptModule&, MethodCall& call) {
  auto delay = std::chrono::microseconds(static_cast<int64_t>(call.number(0) * 1000));
  PromiseResolve resolve = call.resolve(1);
  Value value = Value::number(call.number(0));
  std::lock_guard lock(Probe::state().mutex);
  Probe::state().workers.emplace_back([resolve, value, delay] {
    std::this_thread::sleep_for(delay);
    resolve(value);
  });
}
// Records its argument and whether another call ran at the same time.
void ordered(ScriptModule&, MethodCall& call) {
  ProbeState& state = Probe::state();
  if (state.inCall.fetch_add(1) != 0) state.overlapped = true;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  state.record(Value::integer(call.integer(0)));
  state.inCall.fetch_sub(1);
  call.resolve(1)(Value::integer(call.integer(0)));
}
void throwing(ScriptModule&, MethodCall&) {
  throw std::runtime_error("probe failure");
}
// Resolves after sending, so the event reaches the script before the promise settles.
void emit(ScriptModule& module, MethodCall& call) {
  probe(module).sendEvent(call.text(0).value_or(""), call.value(1));
  call.resolve(2)(Value());
}
void listeners(ScriptModule& module, MethodCall& call) {
  call.resolve(0)(Value::integer(probe(module).listenerCount()));
}
void named(ScriptModule&, MethodCall& call) {
  call.resolve(0)(Value::string("renamed"));
}
void sum(ScriptModule&, MethodCall& call) {
  Probe::state().record(Value::string("sum"));
  call.setResult(Value::number(call.number(0) + call.number(1)));
}
void threadOf(ScriptModule&, MethodCall& call) {
  Probe::state().record(Value::null());
  call.resolve(0)(Value());
}

constexpr ExportRecord kProbeExports[] = {
    {"", "text:(Text *)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject", false,
     &text},
    {"", "integer:(Integer *)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
     false, &integer},
    {"", "number:(Number)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject", false,
     &number},
    {"", "flag:(Boolean)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject", false,
     &flag},
    {"", "map:(Map *)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject", false,
     &anyValue},
    {"", "list:(List *)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject", false,
     &anyValue},
    {"", "any:(Any)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject", false,
     &anyValue},
    {"", "spread:(ResponseCallback)callback", false, &spread},
    {"", "twice:(ResponseCallback)callback", false, &twice},
    {"", "promiseTwice:(PromiseResolve)resolve reject:(PromiseReject)reject", false, &promiseTwice},
    {"", "dropCallback:(ResponseCallback)callback", false, &dropCallback},
    {"", "dropPromise:(PromiseResolve)resolve reject:(PromiseReject)reject", false, &dropPromise},
    {"", "keepCallback:(ResponseCallback)callback", false, &keepCallback},
    {"", "keepPromise:(PromiseResolve)resolve reject:(PromiseReject)reject", false, &keepPromise},
    {"",
     "rejectWith:(Text *)code message:(Text *)message resolve:(PromiseResolve)resolve "
     "reject:(PromiseReject)reject",
     false, &rejectWith},
    {"",
     "resolveElsewhere:(Number)milliseconds resolve:(PromiseResolve)resolve "
     "reject:(PromiseReject)reject",
     false, &resolveElsewhere},
    {"", "ordered:(Integer)value resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
     false, &ordered},
    {"", "throwing:(ResponseCallback)callback", false, &throwing},
    {"",
     "emit:(Text *)eventName body:(Any)body resolve:(PromiseResolve)resolve "
     "reject:(PromiseReject)reject",
     false, &emit},
    {"", "listeners:(PromiseResolve)resolve reject:(PromiseReject)reject", false, &listeners},
    {" renamed ", "originalName:(PromiseResolve)resolve reject:(PromiseReject)reject", false,
     &named},
};

constexpr ExportRecord kPlainExports[] = {
    {"", "sum:(Number)a to:(Number)b", true, &sum},
    {"", "whereAmI:(PromiseResolve)resolve reject:(PromiseReject)reject", false, &threadOf},
};

constexpr std::array<std::string_view, 2> kProbeEvents{"tick", "tock"};

class PlainProbe final : public ScriptModule {};

}  // namespace

ProbeState& Probe::state() {
  static ProbeState* state = new ProbeState();
  return *state;
}

void Probe::reset() {
  ProbeState& s = state();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s.mutex);
    workers.swap(s.workers);
  }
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
      .moduleName = []() -> std::string_view { return "Probe"; },
      .exportTable = []() -> std::span<const ExportRecord> { return kProbeExports; },
      .eventNames = []() -> std::span<const std::string_view> { return kProbeEvents; },
      .requiresMainThreadSetup = [] { return true; },
      .create = []() -> std::shared_ptr<ScriptModule> {
        std::lock_guard lock(state().mutex);
        state().createdOn = std::this_thread::get_id();
        return std::make_shared<Probe>();
      },
  };
}

ModuleClass Probe::plainClass() {
  return ModuleClass{
      .registrationName = "",
      .className = "PlainProbe",
      .moduleName = []() -> std::string_view { return "PlainProbe"; },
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
