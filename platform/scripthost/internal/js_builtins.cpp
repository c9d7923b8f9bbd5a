// The runtime's plain globals: console, the timer functions, performance.now(), scriptArguments,
// endRun, and the report of rejected promises nobody handled; and the engine globals the host does
// not offer.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/scripthost/internal/argument_conversion.h"
#include "platform/scripthost/internal/js_runtime.h"
#include "platform/scripthost/internal/js_text.h"
#include "platform/scripthost/internal/js_values.h"

// JavaScriptCore's public C API has no way to learn of a rejected promise nobody handled, but the
// library exports one (declared only in its uninstalled private headers): once the microtask queue
// has drained, it calls `function` with (promise, reason) for each such promise. The host's tests
// of unhandled rejections fail if this ever stops working.
extern "C" JS_EXPORT void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef context,
                                                                       JSObjectRef function,
                                                                       JSValueRef* exception);

namespace quillmoor::scripthost::internal {

namespace {

template <ConsoleLevel level>
JSValueRef consoleWrite(JSContextRef context, JSObjectRef, JSObjectRef, size_t argc,
                        const JSValueRef argv[], JSValueRef*) {
  if (JsRuntime* runtime = JsRuntime::current()) {
    runtime->writeConsole(level, CallArguments(context, argc, argv));
  }
  return JSValueMakeUndefined(context);
}

template <bool repeats>
JSValueRef setTimer(JSContextRef context, JSObjectRef, JSObjectRef, size_t argc,
                    const JSValueRef argv[], JSValueRef* exception) {
  JsRuntime* runtime = JsRuntime::current();
  return runtime ? runtime->addTimer(CallArguments(context, argc, argv), repeats, exception)
                 : JSValueMakeUndefined(context);
}

JSValueRef endRunHook(JSContextRef context, JSObjectRef, JSObjectRef, size_t argc,
                      const JSValueRef argv[], JSValueRef* exception) {
  JsRuntime* runtime = JsRuntime::current();
  return runtime ? runtime->endRun(CallArguments(context, argc, argv), exception)
                 : JSValueMakeUndefined(context);
}

JSValueRef clearTimerHook(JSContextRef context, JSObjectRef, JSObjectRef, size_t argc,
                          const JSValueRef argv[], JSValueRef*) {
  if (JsRuntime* runtime = JsRuntime::current()) {
    runtime->clearTimer(CallArguments(context, argc, argv));
  }
  return JSValueMakeUndefined(context);
}

// Milliseconds since the runtime began, from the monotonic clock, with the fraction kept.
JSValueRef performanceNow(JSContextRef context, JSObjectRef, JSObjectRef, size_t,
                          const JSValueRef[], JSValueRef*) {
  JsRuntime* runtime = JsRuntime::current();
  if (!runtime) return JSValueMakeUndefined(context);
  std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - runtime->timeOrigin();
  return JSValueMakeNumber(context, elapsed.count());
}

JSValueRef unhandledRejection(JSContextRef context, JSObjectRef, JSObjectRef, size_t argc,
                              const JSValueRef argv[], JSValueRef*) {
  JsRuntime* runtime = JsRuntime::current();
  if (runtime) {
    JSValueRef reason = argc > 1 ? argv[1] : JSValueMakeUndefined(context);
    runtime->reportException(reason, ScriptError::Kind::kUnhandledRejection);
  }
  return JSValueMakeUndefined(context);
}

void define(JSContextRef context, JSObjectRef object, const char* name, JSValueRef value) {
  JsString property(name);
  JSObjectSetProperty(context, object, property.get(), value, kJSPropertyAttributeDontEnum,
                      nullptr);
}

void defineFunction(JSContextRef context, JSObjectRef object, const char* name,
                    JSObjectCallAsFunctionCallback callback) {
  JsString property(name);
  define(context, object, name,
         JSObjectMakeFunctionWithCallback(context, property.get(), callback));
}

// setInterval with no delay would run its function without pause; browsers and servers clamp it.
constexpr double kShortestInterval = 1.0;

// A delay as browsers read it: a number as numberArgument reads it (what valueOf throws, and the
// TypeError of a BigInt, reach the caller), then a signed 32-bit integer modulo 2^32, so that
// 2^31 ms and more wrap round rather than hold the run open for weeks; negative, NaN and a missing
// delay are 0.
double timerDelay(double number) {
  if (!std::isfinite(number)) return 0.0;
  double wrapped = std::fmod(std::trunc(number), 4294967296.0);
  if (wrapped < 0) wrapped += 4294967296.0;
  if (wrapped >= 2147483648.0) wrapped -= 4294967296.0;
  return wrapped > 0 ? wrapped : 0.0;
}

// Engine globals whose work the engine finishes on a task loop of its own, which this host does
// not run: WebAssembly's compilations would never settle, and a FinalizationRegistry would never
// call back. They are left out rather than offered and silent.
constexpr const char* kGlobalsLeftOut[] = {"WebAssembly", "FinalizationRegistry"};

}  // namespace

void JsRuntime::installBuiltins() {
  JSObjectRef global = JSContextGetGlobalObject(context_);
  JSObjectRef console = JSObjectMake(context_, nullptr, nullptr);
  defineFunction(context_, console, "log", consoleWrite<ConsoleLevel::kLog>);
  defineFunction(context_, console, "info", consoleWrite<ConsoleLevel::kInfo>);
  defineFunction(context_, console, "warn", consoleWrite<ConsoleLevel::kWarn>);
  defineFunction(context_, console, "error", consoleWrite<ConsoleLevel::kError>);
  define(context_, global, "console", console);
  defineFunction(context_, global, "setTimeout", setTimer<false>);
  defineFunction(context_, global, "setInterval", setTimer<true>);
  defineFunction(context_, global, "clearTimeout", clearTimerHook);
  defineFunction(context_, global, "clearInterval", clearTimerHook);
  JSObjectRef performance = JSObjectMake(context_, nullptr, nullptr);
  defineFunction(context_, performance, "now", performanceNow);
  define(context_, global, "performance", performance);
  defineFunction(context_, global, "endRun", endRunHook);
  for (const char* name : kGlobalsLeftOut) {
    JsString property(name);
    JSObjectDeleteProperty(context_, global, property.get(), nullptr);
  }

  std::vector<Value> arguments;
  for (const std::string& argument : settings_.scriptArguments) {
    arguments.push_back(Value::string(argument));
  }
  // Made in one piece: fresh strings held only in a vector's buffer are not seen by the collector.
  JSObjectRef list =
      JSValueToObject(context_, toScript(context_, Value::list(std::move(arguments))), nullptr);
  JsString freeze("Object.freeze");
  JSValueRef frozen = JSEvaluateScript(context_, freeze.get(), nullptr, nullptr, 1, nullptr);
  JSValueRef listValue = list;
  JSObjectCallAsFunction(context_, JSValueToObject(context_, frozen, nullptr), nullptr, 1,
                         &listValue, nullptr);
  JsString name("scriptArguments");
  JSObjectSetProperty(
      context_, global, name.get(), list,
      kJSPropertyAttributeDontEnum | kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete,
      nullptr);
}

void JsRuntime::installRejectionHook() {
  JSObjectRef hook = keep(JSObjectMakeFunctionWithCallback(context_, nullptr, unhandledRejection));
  JSGlobalContextSetUnhandledRejectionCallback(context_, hook, nullptr);
}

void JsRuntime::writeConsole(ConsoleLevel level, const CallArguments& arguments) {
  checkOwnerThread();
  if (ended_) return;
  // Any value is written, each as the console describes it: nothing is refused.
  std::string line;
  const std::span<const JSValueRef> values = arguments.from(0);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += describeForConsole(values[i]);
  }
  if (settings_.console) settings_.console(level, line);
}

JSValueRef JsRuntime::addTimer(const CallArguments& arguments, bool repeats,
                               JSValueRef* exception) {
  checkOwnerThread();
  const char* what = repeats ? "setInterval" : "setTimeout";
  if (ended_) return JSValueMakeUndefined(context_);
  std::string problem;
  JSObjectRef function = arguments.function(0, problem);
  if (!function) {
    throwTypeError(exception, std::string(what) + ": the callback must be a function");
    return JSValueMakeUndefined(context_);
  }
  JSValueRef thrown = nullptr;
  std::optional<double> read = arguments.number(1, problem, &thrown);
  if (!read) {
    if (thrown) {
      *exception = thrown;
    } else {
      throwTypeError(exception, std::string(what) + ": the delay " + problem);
    }
    return JSValueMakeUndefined(context_);
  }
  double delay = timerDelay(*read);
  ScriptTimer timer;
  timer.function = ProtectedValue(context_, function, &heldValues_);
  for (JSValueRef value : arguments.from(2))
    timer.arguments.emplace_back(context_, value, &heldValues_);
  if (repeats) timer.interval = std::max(delay, kShortestInterval);
  uint32_t id = nextTimerId_++;
  ScriptTimer& stored = timers_.emplace(id, std::move(timer)).first->second;
  schedule(id, stored, repeats ? *stored.interval : delay);
  return JSValueMakeNumber(context_, id);
}

void JsRuntime::schedule(uint32_t id, ScriptTimer& timer, double delay) {
  auto due = std::chrono::steady_clock::now() +
             std::chrono::microseconds(static_cast<int64_t>(delay * 1000.0));
  timer.loopTimer = loop_->addTimer(due, [id] {
    if (JsRuntime* runtime = JsRuntime::current()) runtime->fireTimer(id);
  });
}

void JsRuntime::clearTimer(const CallArguments& arguments) {
  checkOwnerThread();
  // Anything but a timer's id clears nothing, without complaint.
  std::string problem;
  const std::optional<Value> id = arguments.value(0, ArgumentKind::kNumber, problem);
  if (!id) return;
  const double number = id->asNumber();
  if (!(number >= 1 && number < 4294967296.0) || std::trunc(number) != number) return;
  auto found = timers_.find(static_cast<uint32_t>(number));
  if (found == timers_.end()) return;
  loop_->cancelTimer(found->second.loopTimer);
  timers_.erase(found);
}

void JsRuntime::fireTimer(uint32_t id) {
  if (ended_) return;
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  if (!found->second.interval) {
    // A timeout is over before its function runs: clearTimeout on itself is then a no-op. Its
    // values stay held until the call is over.
    const ScriptTimer fired = std::move(found->second);
    timers_.erase(found);
    callReporting(fired.function.object(), valuesOf(fired.arguments));
    return;
  }
  schedule(id, found->second, *found->second.interval);
  JSObjectRef function = found->second.function.object();
  callReporting(function, valuesOf(found->second.arguments));
}

JSValueRef JsRuntime::endRun(const CallArguments& arguments, JSValueRef* exception) {
  checkOwnerThread();
  if (ended_) return JSValueMakeUndefined(context_);
  std::string problem;
  const std::optional<Value> read = arguments.value(0, ArgumentKind::kNumber, problem);
  const double status = read ? read->asNumber() : -1.0;
  if (!(status >= 0 && status <= 255) || std::trunc(status) != status) {
    throwTypeError(exception, "endRun: the status must be an integer from 0 to 255");
    return JSValueMakeUndefined(context_);
  }
  end();
  if (settings_.onEnd) settings_.onEnd(static_cast<int>(status));
  return JSValueMakeUndefined(context_);
}

}  // namespace quillmoor::scripthost::internal
