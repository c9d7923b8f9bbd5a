// Module objects on the global object, and the road of one method call: the script's arguments
// converted to the declared kinds, the answer channels made around the script's functions, the
// call sent to the module's method queue, and the answer carried back to the script thread.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/scripthost/event_emitter_module.h"
#include "platform/scripthost/internal/argument_conversion.h"
#include "platform/scripthost/internal/js_runtime.h"
#include "platform/scripthost/internal/js_text.h"
#include "platform/scripthost/internal/js_values.h"

namespace quillmoor::scripthost::internal {

namespace {

// One native callback serves the functions of all modules. It does not know which method was
// called; callMethod works that out from the identity of the function object. Once the runtime's
// destructor has cleared current(), a call answers undefined.
JSValueRef methodHook(JSContextRef context, JSObjectRef function, JSObjectRef, size_t argc,
                      const JSValueRef argv[], JSValueRef* exception) {
  JsRuntime* runtime = JsRuntime::current();
  return runtime ? runtime->callMethod(function, argc, argv, exception)
                 : JSValueMakeUndefined(context);
}

// Runs `work` on the script thread if the host that made the channel is still there.
void onScriptThread(const std::shared_ptr<RunLoop>& loop, std::function<void(JsRuntime&)> work) {
  // The runtime is looked up when the task runs, not when it is posted, because it may be
  // destroyed in between. In that case the work is discarded unrun.
  loop->post([work = std::move(work)] {
    if (JsRuntime* runtime = JsRuntime::current()) work(*runtime);
  });
}

// Names only what the script must pass. The resolve and reject slots of a promise method come
// after the script's arguments and stay out of the text.
std::string parameterList(const MethodSignature& signature) {
  std::string names;
  for (size_t i = 0; i < signature.scriptArgumentCount(); ++i) {
    if (i > 0) names += ", ";
    names += signature.parameters[i].name;
  }
  return names;
}

}  // namespace

// Must run after installPrelude, since it calls prelude_.registerModule for each module it
// installs.
void JsRuntime::installModules() {
  JSObjectRef global = JSContextGetGlobalObject(context_);
  // Script can neither reassign nor delete a module or its methods.
  constexpr JSPropertyAttributes kFixed =
      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete;
  for (const std::shared_ptr<ModuleBinding>& module : modules_) {
    JsString moduleName(module->name);
    // This also catches a second module of the same name, because the first is already a property
    // of the global object by then. A module left out is not registered with the prelude either.
    if (JSObjectHasProperty(context_, global, moduleName.get())) {
      std::fprintf(stderr, "ScriptHost: module %s would hide a global of that name; left out\n",
                   module->name.c_str());
      continue;
    }
    JSObjectRef object = JSObjectMake(context_, nullptr, nullptr);
    for (size_t index = 0; index < module->methods.size(); ++index) {
      JsString methodName(module->methods[index].scriptName);
      // Kept for the runtime's life: the hook finds its method by the function's identity.
      JSObjectRef function =
          keep(JSObjectMakeFunctionWithCallback(context_, methodName.get(), methodHook));
      // The entry holds a raw pointer and a position. It relies on modules_ sharing ownership of
      // the binding and on the binding's method list keeping its order after installation.
      methods_.emplace(function, std::make_pair(module.get(), index));
      JSObjectSetProperty(context_, object, methodName.get(), function, kFixed, nullptr);
    }
    JSObjectSetProperty(context_, global, moduleName.get(), object, kFixed, nullptr);
    std::vector<Value> events;
    for (const std::string& event : module->eventNames) events.push_back(Value::string(event));
    callReporting(prelude_.registerModule, {makeScriptString(context_, module->name), object,
                                            toScript(context_, Value::list(std::move(events)))});
  }
}

// Runs on the script thread, inside the script's own call. A refused call leaves a TypeError in
// `exception`. A synchronous method runs here and its result is returned; any other is queued, and
// the script gets a promise or undefined at once.
JSValueRef JsRuntime::callMethod(JSObjectRef function, size_t argc, const JSValueRef argv[],
                                 JSValueRef* exception) {
  checkOwnerThread();
  auto found = methods_.find(function);
  if (ended_ || found == methods_.end()) return JSValueMakeUndefined(context_);
  ModuleBinding& module = *found->second.first;
  const MethodBinding& method = module.methods[found->second.second];
  const MethodSignature& signature = method.signature;
  std::string qualified = module.name + "." + method.scriptName;

  // This strong reference keeps the module alive for the whole call; for a queued method it moves
  // into the task.
  std::shared_ptr<ScriptModule> instance = module.instance();
  if (!instance) {
    throwTypeError(exception, qualified + ": the module " + module.name + " is not available");
    return JSValueMakeUndefined(context_);
  }
  size_t expected = signature.scriptArgumentCount();
  // The count must match exactly. With parameters url and done, one argument gives "expected 2
  // arguments (url, done), got 1"; a method without parameters gets no bracketed list.
  if (argc != expected) {
    throwTypeError(exception, qualified + ": expected " + std::to_string(expected) +
                                  (expected == 1 ? " argument" : " arguments") +
                                  (expected ? " (" + parameterList(signature) + ")" : "") +
                                  ", got " + std::to_string(argc));
    return JSValueMakeUndefined(context_);
  }

  // Every argument is checked before any channel is made, so a refused call holds nothing.
  std::vector<MethodCall::Argument> arguments(signature.parameters.size());
  for (size_t i = 0; i < expected; ++i) {
    const DeclaredParameter& parameter = signature.parameters[i];
    std::string problem;
    if (parameter.kind == ArgumentKind::kResponseCallback) {
      // Only the check matters here, so the returned function is ignored. The slot stays unfilled
      // until the second loop makes the channel.
      functionArgument(context_, argv[i], problem);
    } else if (std::optional<Value> value =
                   convertArgument(context_, parameter.kind, argv[i], problem)) {
      arguments[i] = std::move(*value);
    }
    if (!problem.empty()) {
      throwTypeError(exception, qualified + ": argument " + std::to_string(i + 1) + " (" +
                                    parameter.name + ") " + problem);
      return JSValueMakeUndefined(context_);
    }
  }
  for (size_t i = 0; i < expected; ++i) {
    if (signature.parameters[i].kind == ArgumentKind::kResponseCallback) {
      arguments[i] = makeCallback(JSValueToObject(context_, argv[i], nullptr));
    }
  }
  JSObjectRef promise = nullptr;
  if (signature.returnsPromise()) {
    Promise channels = makePromise(promise);
    // The channels take the two slots right after the script's arguments: with two of those,
    // resolve goes to index 2 and reject to index 3.
    arguments[expected] = channels.resolve;
    arguments[expected + 1] = channels.reject;
  }

  MethodCall call(std::move(arguments));
  if (method.synchronous) {
    // A C++ exception must not unwind through the engine's frames, so it is turned into a script
    // Error here.
    try {
      method.entry(*instance, call);
    } catch (const std::exception& error) {
      throwError(exception, qualified + " failed: " + error.what());
      return JSValueMakeUndefined(context_);
    } catch (...) {
      throwError(exception, qualified + " failed");
      return JSValueMakeUndefined(context_);
    }
    return promise ? promise : toScript(context_, call.result());
  }

  // While this count is above zero, checkIdle does not report a running script as idle. finishCall
  // is posted back to the script thread, so the queue's thread never touches the count.
  ++pendingCalls_;
  // The task owns everything it uses and captures no pointer to the runtime, which may be gone
  // before the queue gets to it.
  module.queue->async([instance = std::move(instance), entry = method.entry, call = std::move(call),
                       loop = loop_, qualified]() mutable {
    // The script's call has already returned, so an exception can no longer be thrown into it and
    // goes to stderr instead.
    try {
      entry(*instance, call);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "ScriptHost: %s threw: %s\n", qualified.c_str(), error.what());
    } catch (...) {
      std::fprintf(stderr, "ScriptHost: %s threw\n", qualified.c_str());
    }
    // Channels the entry did not keep are dropped here, before the call is counted done.
    call = MethodCall();
    // The module reference is also released before finishCall is posted, so a call counted as done
    // no longer keeps the module alive.
    instance.reset();
    onScriptThread(loop, [](JsRuntime& runtime) { runtime.finishCall(); });
  });
  return promise ? static_cast<JSValueRef>(promise) : JSValueMakeUndefined(context_);
}

// The channels capture the answer's id, never the functions: what they hold is owned here, on the
// script thread, whichever thread answers or drops them.
JsRuntime::AnswerId JsRuntime::holdAnswer(std::vector<JSObjectRef> functions) {
  // Each held function is also counted through heldValues_, which statistics() reports as
  // heldScriptValues.
  std::vector<ProtectedValue> held;
  for (JSObjectRef function : functions) held.emplace_back(context_, function, &heldValues_);
  const AnswerId id = nextAnswerId_++;
  // An entry in this map counts as a pending answer and holds off the idle report until it is
  // answered or dropped.
  answers_.emplace(id, std::move(held));
  return id;
}

// Both hooks carry the same id, so whichever reaches the script thread first takes the entry and a
// later one finds nothing.
ResponseCallback JsRuntime::makeCallback(JSObjectRef function) {
  const AnswerId id = holdAnswer({function});
  std::shared_ptr<RunLoop> loop = loop_;
  return ResponseCallback(
      [loop, id](std::vector<Value> arguments) {
        onScriptThread(loop, [id, arguments = std::move(arguments)](JsRuntime& runtime) {
          runtime.answerCallback(id, arguments);
        });
      },
      [loop, id] { onScriptThread(loop, [id](JsRuntime& runtime) { runtime.dropAnswer(id); }); });
}

Promise JsRuntime::makePromise(JSObjectRef& promiseObject) {
  JSObjectRef resolve = nullptr;
  JSObjectRef reject = nullptr;
  promiseObject = JSObjectMakeDeferredPromise(context_, &resolve, &reject, nullptr);
  // The order matters: settlePromise takes resolve at index 0 and reject at index 1. One id covers
  // both, so the first settlement uses up the pair.
  const AnswerId id = holdAnswer({resolve, reject});
  std::shared_ptr<RunLoop> loop = loop_;
  return Promise::make(
      [loop, id](Value value) {
        // Only the native value crosses threads; settlePromise converts it to a script value on
        // the script thread.
        onScriptThread(loop, [id, value = std::move(value)](JsRuntime& runtime) {
          runtime.settlePromise(id, true, value, {}, {});
        });
      },
      [loop, id](std::string code, std::string message) {
        onScriptThread(
            loop, [id, code = std::move(code), message = std::move(message)](JsRuntime& runtime) {
              runtime.settlePromise(id, false, Value(), code, message);
            });
      },
      [loop, id] { onScriptThread(loop, [id](JsRuntime& runtime) { runtime.dropAnswer(id); }); });
}

void JsRuntime::answerCallback(AnswerId id, const std::vector<Value>& arguments) {
  // Extracting removes the entry before script runs, so a second answer with this id does nothing.
  // The extracted node still protects the function until this method returns.
  auto answer = answers_.extract(id);
  if (answer.empty() || ended_) return;  // released unanswered as `answer` goes
  // The arguments are made as one array, protected until the call is over: a vector's buffer is
  // not scanned by the collector, so each value it holds must stay reachable from somewhere else.
  const ProtectedValue list(context_,
                            toScript(context_, Value::list(std::span<const Value>(arguments))));
  std::vector<JSValueRef> converted;
  converted.reserve(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    converted.push_back(
        JSObjectGetPropertyAtIndex(context_, list.object(), static_cast<unsigned>(i), nullptr));
  }
  // If the callback throws, callReporting reports it as an uncaught exception and ends the run.
  callReporting(answer.mapped().at(0).object(), converted);
}

// Resolve receives the converted value; reject receives an Error with the message and an own
// "code" property. The script's reactions run as microtasks when the outermost engine call
// returns.
void JsRuntime::settlePromise(AnswerId id, bool fulfil, const Value& value, const std::string& code,
                              const std::string& message) {
  auto answer = answers_.extract(id);
  if (answer.empty() || ended_) return;  // released unanswered as `answer` goes
  const std::vector<ProtectedValue>& functions = answer.mapped();
  if (fulfil) {
    callReporting(functions.at(0).object(), {toScript(context_, value)});
  } else {
    callReporting(functions.at(1).object(), {makeErrorWithCode(message, code)});
  }
}

void JsRuntime::dropAnswer(AnswerId id) {
  // Releases the functions without calling them. After an answer the id is already gone from the
  // map, and the erase has no effect.
  answers_.erase(id);
}

}  // namespace quillmoor::scripthost::internal
