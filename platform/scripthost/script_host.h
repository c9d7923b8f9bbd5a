// ScriptHost: runs the JavaScript bundle on JavaScriptCore and offers it the native modules.
//
// Threads. The host owns one script thread, which runs a RunLoop and is the only thread that
// touches the engine: the bundle, timers, microtasks, and the delivery of every answer, event and
// opened link. Each module gets one serial method queue; the script's calls of its exported
// methods run there one at a time, in arrival order (synchronous methods run on the script's
// thread). Modules that ask for main-thread set-up are made on the main-thread executor given in
// ScriptHostOptions; the others on the script thread. Answers (resolve, reject, response
// callbacks) and events may come from any thread; the host carries them to the script thread.
//
// Start-up, in this order: the modules' export tables are read (a module whose declaration cannot
// be read is left out, with a line on standard error); the delegate is asked where the bundle lies;
// the script thread starts and sets up the global object; modules are made (main-thread ones on the
// main thread, before the bundle runs); the bundle runs; root components waiting to be mounted run.
//
// What the script sees (see README, "The script-facing API", and types/quillmoor.d.ts): each module
// as a global object of its name, its methods in export order followed, for modules that declare
// events, by startListening and stopListening; ModuleEvents; links; rootComponents;
// scriptArguments; endRun; setTimeout, clearTimeout, setInterval, clearInterval; console. The
// engine's WebAssembly and FinalizationRegistry are not offered: their answers would need the
// engine's own task loop, which this host does not run.
//
// Errors. A wrong argument to a module method is a TypeError thrown to the calling script. The
// first exception nobody catches, or rejected promise nobody handles, is reported on the console's
// error stream and to ScriptHostOptions::onError, and ends the run, as a bundle that cannot be read
// does: the host runs no script code after it (no timer, answer, event, link or root component;
// the console, timers and module methods stop working for what the engine may still finish of
// that turn), and nothing later is reported. The script may also end the run itself, with
// endRun(status) (onEnd). An ended host is idle.
//
// Lifetime. A module instance lives as long as the host (and any work of its own that holds it).
// Answer channels that native code still holds after the host is gone do nothing when answered or
// dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/executor.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/value.h"
#include "platform/linking/opened_links.h"
#include "platform/scripthost/script_module.h"

namespace quillmoor::scripthost {

// The host runs on these threads; they belong to dispatch.
using dispatch::Executor;
using dispatch::RunLoop;

namespace internal {
class HostCore;
}

// Answers the host's question for the bundle's location.
class ScriptHostDelegate {
 public:
  virtual ~ScriptHostDelegate() = default;
  // A file URL ("file:///...") or a path; none when there is no bundle. Asked once, on the
  // creating thread, while the host is created.
  virtual std::optional<std::string> bundleLocation() = 0;
};

struct ScriptError {
  enum class Kind {
    kUncaughtException,
    kUnhandledRejection,
    kBundleUnavailable,     // no location, an unreadable file, or a location that is not a file
    kRootComponentMissing,  // a root view asked for a component the bundle did not register;
                            // the only kind that does not end the run
  };
  Kind kind;
  std::string message;  // as written to the console's error stream
};

enum class ConsoleLevel { kLog, kInfo, kWarn, kError };

struct ScriptHostOptions {
  // Asked for the bundle's location while the host is created; not kept. Null: no bundle.
  ScriptHostDelegate* delegate = nullptr;
  // Where main-thread set-up runs and root-view notices arrive. REQUIRED.
  std::shared_ptr<Executor> mainThread;
  // The module classes to offer; none given: every class in ModuleRegistry::shared().
  std::optional<std::vector<ModuleClass>> modules;
  // The script's `scriptArguments`.
  std::vector<std::string> scriptArguments;
  // Where console lines go; default: log and info to standard output, warn and error to standard
  // error, one whole line per write. Called on the script thread.
  std::function<void(ConsoleLevel level, std::string_view line)> console;
  // Told of every script error after it has been written to the console. Script thread.
  std::function<void(const ScriptError& error)> onError;
  // Called on the script thread each time the host runs out of work: the bundle has run and there
  // is no task, timer, method call in progress or unanswered callback or promise left.
  std::function<void()> onIdle;
  // Called on the script thread when the script ends the run with endRun(status), status 0..255.
  std::function<void(int status)> onEnd;
};

// A receiver of opened links (platform/linking/opened_links.h): the host factory adds each host
// it makes to that road.
class ScriptHost final : public linking::LinkReceiver {
 public:
  // Starts the host. REQUIRES: options.mainThread.
  static std::shared_ptr<ScriptHost> create(ScriptHostOptions options);
  // Stops the script thread and releases the modules. REQUIRES: not on the script thread.
  ~ScriptHost() override;
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // Passes an opened link to the script (links.subscribe). Links that arrive while the script has
  // no listener are kept for its next subscription. Any thread.
  void openLink(std::string link) override;

  // Runs the root component registered under `name` with `initialProperties` once the bundle has
  // run; `done` then gets true, or false when the bundle is unavailable, registered no such
  // component or the component threw. `done` runs on the main-thread executor. Any thread.
  void mountRoot(std::string name, Value initialProperties, std::function<void(bool ran)> done);

  // The module instance offered under `name`, once made; null before that or for an unknown name.
  std::shared_ptr<ScriptModule> module(std::string_view name) const;

  // Runs `source` on the script thread after the work already queued; its errors are reported as
  // uncaught exceptions. Any thread.
  void evaluate(std::string source, std::string sourceName = "<evaluate>");

  struct Statistics {
    bool bundleFinished = false;
    size_t pendingCalls = 0;    // method calls sent to a queue whose entry has not yet returned
    size_t pendingAnswers = 0;  // callbacks and promises neither answered nor dropped
    size_t timers = 0;
    size_t heldScriptValues = 0;  // script values kept alive for callbacks, promises and timers
  };
  // Waits for the script thread to answer. REQUIRES: not on the script thread.
  Statistics statistics() const;
  // Runs the engine's garbage collector on the script thread and waits for it.
  void collectGarbage() const;

 private:
  explicit ScriptHost(std::shared_ptr<internal::HostCore> core) : core_(std::move(core)) {}
  std::shared_ptr<internal::HostCore> core_;
};

}  // namespace quillmoor::scripthost
