#include "platform/scripthost/internal/js_runtime.h"

#include <jsc/jsc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/net/url.h"
#include "platform/scripthost/engine_room.h"
#include "platform/scripthost/internal/js_text.h"
#include "platform/scripthost/internal/js_values.h"
#include "platform/scripthost/internal/prelude.h"

namespace quillmoor::scripthost::internal {

namespace {

thread_local JsRuntime* tCurrent = nullptr;

// The native function through which the host enters script (enterScript), and its stack frame.
constexpr const char* kEntryFunctionName = "quillmoorHostEntry";
constexpr std::string_view kEntryFrame = "quillmoorHostEntry@[native code]";

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kCodePoolBytes = 64 * kMiB;
// Measured on the engine's first context: one reservation of 4 GiB and 32 MiB for its structures.
constexpr uint64_t kStructureSpaceBytes = (uint64_t{4} << 30) + 32 * kMiB;
// The script's heap and the engine's threads, for a small bundle: 512 MiB, and the allocator's
// arenas the program's threads make while the engine starts (at most four, each 128 MiB of
// address space while it is made). The engine takes its structures' space in one piece after
// some of them: with 512 MiB alone, an arena made first left it too little.
constexpr uint64_t kWorkingRoomBytes = 512 * kMiB + 4 * 128 * kMiB;

// The address space the process has in use (VmSize), or 0 when it cannot be read.
uint64_t addressSpaceInUse() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return static_cast<uint64_t>(kib) * 1024;
}

std::string gibText(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  return text;
}

}  // namespace

// The engine's compiler and collector threads synchronise in ways the thread sanitizer cannot
// see (the library is not instrumented), so a sanitized build runs the engine on the script
// thread alone: interpreter only, collector without helper threads.
void configureEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The compiled code's pool is reserved whole at the start (1 GiB by default); a bundle's code
    // fits in a small one, and the interpreter runs what does not.
    jsc_options_set_uint("jitMemoryReservationSize", static_cast<guint>(kCodePoolBytes));
    if (!kThreadSanitizer) return;
    jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
    jsc_options_set_boolean("useConcurrentJIT", FALSE);
    jsc_options_set_boolean("useConcurrentGC", FALSE);
    jsc_options_set_boolean("useParallelMarkingConstraintSolver", FALSE);
    jsc_options_set_uint("numberOfGCMarkers", 1);
  });
}

namespace {

JSValueRef reportErrorHook(JSContextRef context, JSObjectRef, JSObjectRef, size_t argc,
                           const JSValueRef argv[], JSValueRef*) {
  if (JsRuntime* runtime = JsRuntime::current(); runtime && argc > 0) {
    runtime->reportException(argv[0], ScriptError::Kind::kUncaughtException);
  }
  return JSValueMakeUndefined(context);
}

JSValueRef trampolineHook(JSContextRef context, JSObjectRef, JSObjectRef, size_t,
                          const JSValueRef[], JSValueRef*) {
  if (JsRuntime* runtime = JsRuntime::current()) runtime->runEntry();
  return JSValueMakeUndefined(context);
}

JSValueRef runningHook(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                       JSValueRef*) {
  JsRuntime* runtime = JsRuntime::current();
  return JSValueMakeBoolean(context, runtime && runtime->running());
}

// The file a bundle location names, or none (with `problem`) when it names no local file.
std::optional<std::string> bundlePath(std::string_view location, std::string& problem) {
  if (location.starts_with("file://")) {
    std::optional<std::string> path = pathFromFileUrl(location);
    if (!path)
      problem = "the bundle location \"" + std::string(location) + "\" names no local file";
    return path;
  }
  if (location.find("://") != std::string_view::npos) {
    problem = "the bundle location \"" + std::string(location) + "\" is not a file";
    return std::nullopt;
  }
  if (location.empty()) {
    problem = "the bundle location is empty";
    return std::nullopt;
  }
  return std::string(location);
}

// The bytes of the file at `path`, or none with `problem` saying why (no such file, a directory,
// no permission, ...).
std::optional<std::string> readBundle(const std::string& path, std::string& problem) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  std::string content;
  int error = file ? 0 : errno;
  if (file) {
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, n);
    // Reading a directory opened as a file fails here, with EISDIR.
    if (std::ferror(file.get())) error = errno ? errno : EIO;
  }
  if (error != 0) {
    problem = "cannot read the bundle \"" + path + "\": " + std::strerror(error);
    return std::nullopt;
  }
  return content;
}

}  // namespace

JsRuntime* JsRuntime::current() {
  return tCurrent;
}

JsRuntime::JsRuntime(std::shared_ptr<RunLoop> loop, Settings settings,
                     std::vector<std::shared_ptr<ModuleBinding>> modules)
    : loop_(std::move(loop)), settings_(std::move(settings)), modules_(std::move(modules)) {
  tCurrent = this;
  JsString name("quillmoor");
  JSGlobalContextSetName(context_, name.get());
  errorConstructor_ = internal("Error");
  typeErrorConstructor_ = internal("TypeError");
  stringFunction_ = internal("String");
  JsString trampolineName(kEntryFunctionName);
  trampoline_ =
      keep(JSObjectMakeFunctionWithCallback(context_, trampolineName.get(), trampolineHook));
  installBuiltins();
  installPrelude();
  installModules();
  installRejectionHook();
  loop_->setIdleHandler([this] { checkIdle(); });
}

// The members release what they own (timers, answers, kept values), then the context goes last.
// Callbacks and promises still held by native code are dropped with it: their hooks find no
// runtime on this thread any more, and the loop is closed right after.
JsRuntime::~JsRuntime() {
  checkOwnerThread();
  loop_->setIdleHandler(nullptr);
  tCurrent = nullptr;
}

void JsRuntime::checkOwnerThread() const {
#ifndef NDEBUG
  if (std::this_thread::get_id() != ownerThread_) {
    std::fputs("ScriptHost: the JavaScript runtime was used off its script thread\n", stderr);
    std::abort();
  }
#endif
}

JSObjectRef JsRuntime::keep(JSObjectRef value) {
  kept_.emplace_back(context_, value);
  return value;
}

JSObjectRef JsRuntime::internal(const char* name) {
  JsString property(name);
  JSValueRef value =
      JSObjectGetProperty(context_, JSContextGetGlobalObject(context_), property.get(), nullptr);
  return keep(JSValueToObject(context_, value, nullptr));
}

void JsRuntime::installPrelude() {
  JsString source(kPreludeSource);
  JsString sourceName("quillmoor:prelude");
  JSValueRef exception = nullptr;
  JSValueRef factory =
      JSEvaluateScript(context_, source.get(), nullptr, sourceName.get(), 1, &exception);
  JSObjectRef host = JSObjectMake(context_, nullptr, nullptr);
  JsString reportName("reportError");
  JSObjectSetProperty(context_, host, reportName.get(),
                      JSObjectMakeFunctionWithCallback(context_, reportName.get(), reportErrorHook),
                      kJSPropertyAttributeNone, nullptr);
  JsString runningName("running");
  JSObjectSetProperty(context_, host, runningName.get(),
                      JSObjectMakeFunctionWithCallback(context_, runningName.get(), runningHook),
                      kJSPropertyAttributeNone, nullptr);
  JSValueRef internals = nullptr;
  if (!exception) {
    JSValueRef argument = host;
    internals = JSObjectCallAsFunction(context_, JSValueToObject(context_, factory, nullptr),
                                       nullptr, 1, &argument, &exception);
  }
  if (exception || !internals) {
    // The prelude is ours: failing here is a bug in this file, not in the bundle.
    std::fprintf(stderr, "ScriptHost: the prelude failed: %s\n",
                 describeException(exception).c_str());
    std::abort();
  }
  // Native code alone holds the prelude's entry points: nothing can replace them after this.
  JSObjectRef entries = keep(JSValueToObject(context_, internals, nullptr));
  auto entry = [&](const char* name) {
    JsString property(name);
    return keep(JSValueToObject(
        context_, JSObjectGetProperty(context_, entries, property.get(), nullptr), nullptr));
  };
  prelude_.registerModule = entry("registerModule");
  prelude_.mountRoot = entry("mountRoot");
  prelude_.openLink = entry("openLink");
  prelude_.dispatchEvent = entry("dispatchEvent");
}

JSObjectRef JsRuntime::makeError(JSObjectRef constructor, const std::string& message) {
  JSValueRef argument = makeScriptString(context_, message);
  return JSObjectCallAsConstructor(context_, constructor, 1, &argument, nullptr);
}

JSObjectRef JsRuntime::makeErrorWithCode(const std::string& message, const std::string& code) {
  JSObjectRef error = makeError(errorConstructor_, message);
  // "code" becomes the error's own data property. Assigned as is, it would meet whatever the script
  // put on Error.prototype or Object.prototype (a setter, a getter without one) and run its code.
  // With no prototype for a moment the assignment can only make the own property.
  JSValueRef prototype = JSObjectGetPrototype(context_, error);
  JSObjectSetPrototype(context_, error, JSValueMakeNull(context_));
  JsString codeName("code");
  JSObjectSetProperty(context_, error, codeName.get(), makeScriptString(context_, code),
                      kJSPropertyAttributeNone, nullptr);
  JSObjectSetPrototype(context_, error, prototype);
  return error;
}

void JsRuntime::throwError(JSValueRef* exception, const std::string& message) {
  if (exception) *exception = makeError(errorConstructor_, message);
}

void JsRuntime::throwTypeError(JSValueRef* exception, const std::string& message) {
  if (exception) *exception = makeError(typeErrorConstructor_, message);
}

void JsRuntime::report(ScriptError::Kind kind, std::string message) {
  if (ended_) return;  // what the engine finishes after the end reaches nobody
  if (kind != ScriptError::Kind::kRootComponentMissing) end();
  if (settings_.console) settings_.console(ConsoleLevel::kError, message);
  if (settings_.onError) settings_.onError(ScriptError{kind, std::move(message)});
}

void JsRuntime::end() {
  ended_ = true;
  for (auto& [id, timer] : timers_) loop_->cancelTimer(timer.loopTimer);
  timers_.clear();
}

void JsRuntime::reportException(JSValueRef exception, ScriptError::Kind kind) {
  checkOwnerThread();
  std::string prefix = kind == ScriptError::Kind::kUnhandledRejection
                           ? "Unhandled promise rejection: "
                           : "Uncaught ";
  report(kind, prefix + describeException(exception));
}

std::string JsRuntime::describeException(JSValueRef exception) {
  if (!exception) return "(no exception)";
  std::string text = describeForConsole(exception);
  if (!JSValueIsObject(context_, exception)) return text;
  JSObjectRef object = JSValueToObject(context_, exception, nullptr);
  JsString stackName("stack");
  JSValueRef stack = JSObjectGetProperty(context_, object, stackName.get(), nullptr);
  bool framed = false;
  if (stack && JSValueIsString(context_, stack)) {
    std::istringstream frames(toUtf8(context_, stack));
    for (std::string frame; std::getline(frames, frame);) {
      if (frame.empty() || frame == kEntryFrame) continue;  // the host's own way in
      text += "\n    at " + frame;
      framed = true;
    }
  }
  // A syntax error has no frames; the engine gives its file and line (for a parse error, no
  // column) as properties.
  if (!framed) {
    if (std::optional<std::string> place = sourcePlace(object)) text += "\n    at " + *place;
  }
  return text;
}

std::optional<std::string> JsRuntime::sourcePlace(JSObjectRef error) {
  auto property = [&](const char* name) {
    JsString text(name);
    return JSObjectGetProperty(context_, error, text.get(), nullptr);
  };
  JSValueRef source = property("sourceURL");
  JSValueRef line = property("line");
  JSValueRef column = property("column");
  if (!JSValueIsString(context_, source) || !JSValueIsNumber(context_, line)) return std::nullopt;
  std::string place =
      toUtf8(context_, source) + ":" +
      std::to_string(static_cast<int64_t>(JSValueToNumber(context_, line, nullptr)));
  // Columns count from 1; the engine answers 0 where it does not know (a parse error).
  if (JSValueIsNumber(context_, column) && JSValueToNumber(context_, column, nullptr) >= 1) {
    place += ":" + std::to_string(static_cast<int64_t>(JSValueToNumber(context_, column, nullptr)));
  }
  return place;
}

std::string JsRuntime::describeForConsole(JSValueRef value) {
  if (JSValueIsString(context_, value)) return toUtf8(context_, value);
  if (JSValueIsSymbol(context_, value)) {
    // A symbol has no implicit text; String(symbol) gives "Symbol(description)".
    return toUtf8(context_,
                  JSObjectCallAsFunction(context_, stringFunction_, nullptr, 1, &value, nullptr));
  }
  if (JSValueIsObject(context_, value)) {
    JSObjectRef object = JSValueToObject(context_, value, nullptr);
    if (JSObjectIsFunction(context_, object)) {
      JsString nameProperty("name");
      std::string name =
          toUtf8(context_, JSObjectGetProperty(context_, object, nameProperty.get(), nullptr));
      return name.empty() ? "[Function]" : "[Function " + name + "]";
    }
    if (!JSValueIsInstanceOfConstructor(context_, value, errorConstructor_, nullptr)) {
      JSValueRef exception = nullptr;
      JSStringRef json = JSValueCreateJSONString(context_, value, 0, &exception);
      if (json) {
        std::string text = toUtf8(json);
        JSStringRelease(json);
        return text;
      }
    }
  }
  return toUtf8(context_, value);
}

bool JsRuntime::callReporting(JSObjectRef function, const std::vector<JSValueRef>& arguments,
                              JSValueRef* result) {
  return enterScript(
      [&](JSValueRef* exception) {
        return JSObjectCallAsFunction(context_, function, nullptr, arguments.size(),
                                      arguments.data(), exception);
      },
      result);
}

// The engine runs the microtasks a call queued when the outermost API call returns, before its
// caller could see the exception. So script is entered through a native trampoline: the inner
// call's exception is reported (and the run ended) while the trampoline still holds the engine,
// and the microtasks that then run find the run ended.
bool JsRuntime::enterScript(const std::function<JSValueRef(JSValueRef* exception)>& work,
                            JSValueRef* result) {
  ScriptEntry entry{&work, nullptr, false};
  ScriptEntry* outer = std::exchange(entry_, &entry);
  JSObjectCallAsFunction(context_, trampoline_, nullptr, 0, nullptr, nullptr);
  entry_ = outer;
  if (entry.returned && result) *result = entry.result;
  return entry.returned;
}

void JsRuntime::runEntry() {
  checkOwnerThread();
  if (!entry_) return;
  JSValueRef exception = nullptr;
  JSValueRef returned = (*entry_->work)(&exception);
  if (exception) {
    reportException(exception, ScriptError::Kind::kUncaughtException);
    return;
  }
  entry_->result = returned;
  entry_->returned = true;
}

void JsRuntime::runBundle(const std::optional<std::string>& location) {
  checkOwnerThread();
  std::string problem;
  std::optional<std::string> path;
  if (!location) {
    problem = "no bundle location";
  } else {
    path = bundlePath(*location, problem);
  }
  std::string source;
  if (path) {
    if (std::optional<std::string> read = readBundle(*path, problem)) {
      source = std::move(*read);
      bundleAvailable_ = true;
    }
  }
  if (bundleAvailable_) {
    evaluate(source, *path);
  } else {
    report(ScriptError::Kind::kBundleUnavailable, "ScriptHost: " + problem);
  }
  bundleFinished_ = true;
  std::vector<WaitingMount> waiting = std::move(waitingMounts_);
  waitingMounts_.clear();
  for (const WaitingMount& mount : waiting) runMount(mount);
}

void JsRuntime::evaluate(const std::string& source, const std::string& sourceName) {
  checkOwnerThread();
  if (ended_) return;
  JsString script(source);
  JsString name(sourceName);
  enterScript([&](JSValueRef* exception) {
    return JSEvaluateScript(context_, script.get(), nullptr, name.get(), 1, exception);
  });
}

void JsRuntime::mountRoot(const std::string& name, const Value& initialProperties,
                          std::function<void(bool)> done) {
  checkOwnerThread();
  WaitingMount mount{name, initialProperties, std::move(done)};
  if (!bundleFinished_) {
    waitingMounts_.push_back(std::move(mount));
    return;
  }
  runMount(mount);
}

void JsRuntime::runMount(const WaitingMount& mount) {
  bool ran = false;
  if (bundleAvailable_ && !ended_) {
    JSValueRef result = nullptr;
    Value properties = mount.initialProperties.isMap() ? mount.initialProperties : Value::map({});
    if (callReporting(prelude_.mountRoot,
                      {makeScriptString(context_, mount.name), toScript(context_, properties)},
                      &result)) {
      ran = JSValueToBoolean(context_, result) && !ended_;
      if (!JSValueToBoolean(context_, result)) {
        report(ScriptError::Kind::kRootComponentMissing,
               "ScriptHost: the bundle registered no root component \"" + mount.name + "\"");
      }
    }
  }
  if (mount.done) settings_.mainThread->post([done = mount.done, ran] { done(ran); });
}

void JsRuntime::openLink(const std::string& url) {
  checkOwnerThread();
  if (ended_) return;
  callReporting(prelude_.openLink, {makeScriptString(context_, url)});
}

void JsRuntime::deliverEvent(const std::string& moduleName, const std::string& eventName,
                             const Value& body) {
  checkOwnerThread();
  if (ended_) return;
  callReporting(prelude_.dispatchEvent,
                {makeScriptString(context_, moduleName), makeScriptString(context_, eventName),
                 toScript(context_, body)});
}

ScriptHost::Statistics JsRuntime::statistics() const {
  checkOwnerThread();
  ScriptHost::Statistics statistics;
  statistics.bundleFinished = bundleFinished_;
  statistics.pendingCalls = pendingCalls_;
  statistics.pendingAnswers = answers_.size();
  statistics.timers = timers_.size();
  statistics.heldScriptValues = heldValues_;
  return statistics;
}

void JsRuntime::collectGarbage() {
  checkOwnerThread();
  JSGarbageCollect(context_);
}

void JsRuntime::checkIdle() {
  if (ended_) {
    if (settings_.onIdle) settings_.onIdle();
    return;
  }
  if (!bundleFinished_ || pendingCalls_ > 0 || !answers_.empty() || !timers_.empty()) return;
  if (settings_.onIdle) settings_.onIdle();
}

}  // namespace quillmoor::scripthost::internal

namespace quillmoor::scripthost {

uint64_t scriptEngineReservations() {
  return internal::kStructureSpaceBytes + internal::kCodePoolBytes;
}

std::optional<std::string> scriptEngineAddressSpaceProblem() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // The engine's reservations are taken in one piece; so is the trial, given back at once.
  const uint64_t wanted = scriptEngineReservations() + internal::kWorkingRoomBytes;
  void* trial =
      ::mmap(nullptr, wanted, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (trial != MAP_FAILED) {
    ::munmap(trial, wanted);
    return std::nullopt;
  }
  // What the process holds now and the engine beside it, in whole MiB, as ulimit -v counts.
  const uint64_t needed = internal::addressSpaceInUse() + wanted;
  const uint64_t neededKiB = (needed + internal::kMiB - 1) / internal::kMiB * 1024;
  return "the script engine needs " + internal::gibText(wanted) +
         " of address space beside the program's own, " + internal::gibText(needed) +
         " in all, and the limit is " + internal::gibText(limit.rlim_cur) + ": ulimit -v " +
         std::to_string(neededKiB) + " or more lets it run";
}

}  // namespace quillmoor::scripthost
