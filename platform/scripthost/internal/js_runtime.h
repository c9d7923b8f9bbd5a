// JsRuntime: the engine side of the host. Made, used and destroyed on the script thread only (its
// owner thread: debug builds check it at every entry point); the static hooks the engine calls find
// it through current().
//
// Work accounting, for onIdle: a method call counts from the script's call until its entry has
// returned on the method queue; a callback or promise counts from its making until it is answered
// or dropped; a timer counts until it has fired (a timeout) or is cleared. Every script value kept
// for native code (callbacks, resolve and reject, timer functions and their arguments) has one
// owner (ProtectedValue), counted in heldValues_ while it holds the value.
//
// Ending. The first uncaught exception, the first unhandled rejection, a bundle that cannot be
// read, and the script's endRun() end the run: from then on the runtime calls no script function
// (no timer, answer, event, link or root component), and the hooks through which script code could
// still act (console, timers, module methods, endRun) do nothing. The engine may still finish the
// microtasks of the turn that ended the run; they can no longer reach anything outside the engine.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/value.h"
#include "platform/scripthost/internal/argument_conversion.h"
#include "platform/scripthost/internal/module_binding.h"
#include "platform/scripthost/internal/protected_value.h"
#include "platform/scripthost/script_host.h"

namespace quillmoor::scripthost::internal {

// Sets the engine options this process's contexts need. Engine options must be set before the first
// context exists: JsRuntime calls it, and so must code that makes a context of its own (tests).
void configureEngine();

class JsRuntime {
 public:
  struct Settings {
    std::vector<std::string> scriptArguments;
    std::function<void(ConsoleLevel, std::string_view)> console;
    std::function<void(const ScriptError&)> onError;
    std::function<void()> onIdle;
    std::function<void(int status)> onEnd;
    std::shared_ptr<Executor> mainThread;
  };

  JsRuntime(std::shared_ptr<RunLoop> loop, Settings settings,
            std::vector<std::shared_ptr<ModuleBinding>> modules);
  ~JsRuntime();
  JsRuntime(const JsRuntime&) = delete;
  JsRuntime& operator=(const JsRuntime&) = delete;

  // The runtime of the calling thread, or null.
  static JsRuntime* current();

  // Runs the bundle at `location` (a file URL or a path), then the mounts that wait for it.
  void runBundle(const std::optional<std::string>& location);
  void mountRoot(const std::string& name, const Value& initialProperties,
                 std::function<void(bool)> done);
  void openLink(const std::string& url);
  void deliverEvent(const std::string& moduleName, const std::string& eventName, const Value& body);
  void evaluate(const std::string& source, const std::string& sourceName);
  ScriptHost::Statistics statistics() const;
  void collectGarbage();

  // Native hooks (js_builtins.cpp, js_module_calls.cpp).
  JSValueRef callMethod(JSObjectRef function, size_t argc, const JSValueRef argv[],
                        JSValueRef* exception);
  JSValueRef addTimer(const CallArguments& arguments, bool repeats, JSValueRef* exception);
  void clearTimer(const CallArguments& arguments);
  void writeConsole(ConsoleLevel level, const CallArguments& arguments);
  void reportException(JSValueRef exception, ScriptError::Kind kind);
  JSValueRef endRun(const CallArguments& arguments, JSValueRef* exception);
  // Runs the script entry enterScript() is making (the trampoline's hook).
  void runEntry();
  // False once the run has ended (see above).
  bool running() const { return !ended_; }

  JSGlobalContextRef context() const { return context_; }
  // When the runtime began: performance.now() counts from here.
  std::chrono::steady_clock::time_point timeOrigin() const { return timeOrigin_; }

 private:
  // Released (its values unprotected) when it leaves timers_.
  struct ScriptTimer {
    ProtectedValue function;
    std::vector<ProtectedValue> arguments;
    std::optional<double> interval;  // milliseconds; none for a timeout
    uint64_t loopTimer = 0;
  };
  // The functions a callback or promise answers through, kept until it is answered or dropped.
  using AnswerId = uint64_t;
  // The prelude's entry points, looked up once when it is installed.
  struct PreludeEntries {
    JSObjectRef registerModule = nullptr;
    JSObjectRef mountRoot = nullptr;
    JSObjectRef openLink = nullptr;
    JSObjectRef dispatchEvent = nullptr;
  };
  // The context, released last: every owner of a value in it is a later member.
  class ContextOwner {
   public:
    ContextOwner() : context_((configureEngine(), JSGlobalContextCreate(nullptr))) {}
    ~ContextOwner() { JSGlobalContextRelease(context_); }
    ContextOwner(const ContextOwner&) = delete;
    ContextOwner& operator=(const ContextOwner&) = delete;
    JSGlobalContextRef get() const { return context_; }

   private:
    JSGlobalContextRef context_;
  };
  struct ScriptEntry {
    const std::function<JSValueRef(JSValueRef*)>* work;
    JSValueRef result;
    bool returned;
  };
  struct WaitingMount {
    std::string name;
    Value initialProperties;
    std::function<void(bool)> done;
  };

  void installBuiltins();
  void installPrelude();
  void installModules();
  void installRejectionHook();

  // Aborts, in debug builds, when called on a thread other than the one that made the runtime.
  void checkOwnerThread() const;
  // Protects `value` for the runtime's whole life.
  JSObjectRef keep(JSObjectRef value);
  JSObjectRef makeError(JSObjectRef constructor, const std::string& message);
  // An Error with an own "code" data property; runs no script code.
  JSObjectRef makeErrorWithCode(const std::string& message, const std::string& code);
  // Leave an Error (a TypeError) as the pending exception, when the engine gave a place for one.
  void throwError(JSValueRef* exception, const std::string& message);
  void throwTypeError(JSValueRef* exception, const std::string& message);
  void report(ScriptError::Kind kind, std::string message);
  std::string describeForConsole(JSValueRef value);
  std::string describeException(JSValueRef exception);
  // "file:line:column" from an error's sourceURL, line and column, when it has them.
  std::optional<std::string> sourcePlace(JSObjectRef error);
  // Calls `function` with the arguments; reports what it throws. Answers whether it returned.
  bool callReporting(JSObjectRef function, const std::vector<JSValueRef>& arguments,
                     JSValueRef* result = nullptr);
  JSObjectRef internal(const char* name);
  // Runs `work` (an engine call into script) inside a native call, reporting what it throws before
  // the engine runs the microtasks it queued. Answers whether it returned.
  bool enterScript(const std::function<JSValueRef(JSValueRef* exception)>& work,
                   JSValueRef* result = nullptr);

  // Answer channels.
  AnswerId holdAnswer(std::vector<JSObjectRef> functions);
  ResponseCallback makeCallback(JSObjectRef function);
  Promise makePromise(JSObjectRef& promiseObject);
  void answerCallback(AnswerId id, const std::vector<Value>& arguments);
  // The answer's functions are (resolve, reject).
  void settlePromise(AnswerId id, bool fulfil, const Value& value, const std::string& code,
                     const std::string& message);
  void dropAnswer(AnswerId id);
  void finishCall() { --pendingCalls_; }

  void fireTimer(uint32_t id);
  void schedule(uint32_t id, ScriptTimer& timer, double delay);
  void runMount(const WaitingMount& mount);
  void checkIdle();
  // Ends the run: drops every timer; answers that arrive later are released unanswered.
  void end();

  const std::chrono::steady_clock::time_point timeOrigin_ = std::chrono::steady_clock::now();
  const std::thread::id ownerThread_ = std::this_thread::get_id();
  std::shared_ptr<RunLoop> loop_;
  Settings settings_;
  std::vector<std::shared_ptr<ModuleBinding>> modules_;

  ContextOwner contextOwner_;
  const JSGlobalContextRef context_ = contextOwner_.get();
  size_t heldValues_ = 0;             // before its owners: they count down into it as they go
  std::vector<ProtectedValue> kept_;  // protected for the runtime's whole life
  PreludeEntries prelude_;
  JSObjectRef errorConstructor_ = nullptr;
  JSObjectRef typeErrorConstructor_ = nullptr;
  JSObjectRef stringFunction_ = nullptr;
  JSObjectRef trampoline_ = nullptr;
  ScriptEntry* entry_ = nullptr;  // the innermost enterScript() under way
  std::unordered_map<JSObjectRef, std::pair<ModuleBinding*, size_t>> methods_;

  std::map<uint32_t, ScriptTimer> timers_;
  uint32_t nextTimerId_ = 1;
  std::unordered_map<AnswerId, std::vector<ProtectedValue>> answers_;
  AnswerId nextAnswerId_ = 1;

  bool bundleFinished_ = false;
  bool bundleAvailable_ = false;
  bool ended_ = false;
  std::vector<WaitingMount> waitingMounts_;

  size_t pendingCalls_ = 0;
};

}  // namespace quillmoor::scripthost::internal
