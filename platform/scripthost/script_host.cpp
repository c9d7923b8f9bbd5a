/*
 * Runs the script on a thread of its own and passes work to it as tasks on a loop. HostCore::start
 * binds the module classes, queues the making of the runtime and the modules, and queues the
 * bundle last; ScriptHost's methods then post further tasks or, for statistics and garbage
 * collection, wait for them. The order of the queue is what keeps a module from being needed
 * before it is made. Tasks reach the runtime through JsRuntime::current(), and the destructor ends
 * the thread with one last task.
 */
#include "platform/scripthost/script_host.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <exception>
#include <future>

#include "platform/foundation/diagnostic_line.h"
#include "platform/scripthost/event_emitter_module.h"
#include "platform/scripthost/internal/host_core.h"
#include "platform/scripthost/internal/js_runtime.h"
#include "platform/scripthost/module_registry.h"

namespace quillmoor::scripthost {

namespace internal {

namespace {

void complain(const std::string& line) {
  writeDiagnosticLine(stderr, "ScriptHost: " + line);
}

// Warnings and errors go to standard error, other levels to standard output.
void writeConsoleLine(ConsoleLevel level, std::string_view line) {
  writeDiagnosticLine(
      level == ConsoleLevel::kWarn || level == ConsoleLevel::kError ? stderr : stdout, line);
}

}  // namespace

std::shared_ptr<HostCore> HostCore::start(ScriptHostOptions options) {
  assert(options.mainThread && "ScriptHostOptions::mainThread is required");
  std::shared_ptr<HostCore> core(new HostCore(std::move(options.mainThread)));
  // A list given in the options replaces the registry entirely, even when it is empty. The
  // registry is read once here, so classes registered later do not reach this host.
  std::vector<ModuleClass> classes =
      options.modules ? std::move(*options.modules) : ModuleRegistry::shared().classes();
  for (const ModuleClass& moduleClass : classes) {
    std::string error;
    // A class that cannot be bound is reported and skipped; the remaining modules still load.
    if (auto binding = bindModule(moduleClass, error)) {
      core->modules_.push_back(std::move(binding));
    } else {
      complain("module " + std::string(moduleClass.name()) + " left out: " + error);
    }
  }
  // Asked on the caller's thread, before the script thread exists. Without a delegate there is no
  // location, and runBundle is still called with the empty optional.
  std::optional<std::string> location =
      options.delegate ? options.delegate->bundleLocation() : std::nullopt;

  JsRuntime::Settings settings;
  settings.scriptArguments = std::move(options.scriptArguments);
  settings.console = options.console ? std::move(options.console) : writeConsoleLine;
  settings.onError = std::move(options.onError);
  settings.onIdle = std::move(options.onIdle);
  settings.onEnd = std::move(options.onEnd);
  settings.mainThread = core->mainThread_;

  // The runtime is made by the script thread's first task and destroyed by its last.
  core->loop_->post(
      [loop = core->loop_, settings = std::move(settings), modules = core->modules_]() mutable {
        // The pointer is not kept here: later tasks find the runtime through JsRuntime::current(),
        // and the destructor's task deletes it the same way.
        new JsRuntime(loop, std::move(settings), std::move(modules));
      });
  for (const auto& module : core->modules_) {
    if (!module->mainThreadSetup) {
      // The raw pointer is enough because the destructor joins the script thread before the
      // members go away. Capturing the shared pointer would let a queued task keep the host alive.
      core->post([core = core.get(), module](JsRuntime&) { core->makeModule(*module); });
    }
  }
  // Started only after the first tasks are queued, so the thread finds the runtime's task ahead of
  // the others. It holds the loop itself and not the core.
  core->thread_ = std::thread([loop = core->loop_] {
    pthread_setname_np(pthread_self(), "quillmoor.js");
    loop->run();
  });

  // Main-thread set-up comes before the bundle runs: the bundle's task is queued after it.
  auto runBundle = [location](JsRuntime& runtime) { runtime.runBundle(location); };
  bool mainThreadSetup = std::any_of(core->modules_.begin(), core->modules_.end(),
                                     [](const auto& module) { return module->mainThreadSetup; });
  // When no module needs the main thread, the call below makes nothing and the bundle is queued at
  // once. When the caller already is on the main thread, those modules are made before start
  // returns.
  if (!mainThreadSetup || core->mainThread_->isCurrent()) {
    core->makeMainThreadModules();
    core->post(runBundle);
  } else {
    // The main thread is not joined by the destructor, so this task holds the core weakly: if the
    // host has gone by then, neither the modules nor the bundle are started.
    core->mainThread_->post([weak = std::weak_ptr<HostCore>(core), runBundle] {
      if (auto core = weak.lock()) {
        core->makeMainThreadModules();
        core->post(runBundle);
      }
    });
  }
  return core;
}

// Shutdown is itself a task, because the runtime has to be deleted on the script thread. Emitters
// lose their sinks first, so they stop sending events before the runtime goes. Closing the loop
// comes last, since the join below waits for its run to return.
HostCore::~HostCore() {
  loop_->post([loop = loop_, modules = modules_] {
    for (const auto& module : modules) {
      if (auto emitter = std::dynamic_pointer_cast<EventEmitterModule>(module->instance())) {
        emitter->detachEventSink();
      }
    }
    delete JsRuntime::current();
    loop->close();
  });
  thread_.join();
  // The modules go with the host (work of their own may still hold them a while).
  for (const auto& module : modules_) module->setInstance(nullptr);
}

// Work is skipped without notice when the script thread has no current runtime.
void HostCore::post(std::function<void(JsRuntime&)> work) {
  loop_->post([work = std::move(work)] {
    if (JsRuntime* runtime = JsRuntime::current()) work(*runtime);
  });
}

// Blocks the caller until the script thread has run the work, which is why the work may refer to
// the caller's local variables. It must not be called on the script thread, which would then wait
// for a task only it can run.
bool HostCore::wait(std::function<void(JsRuntime&)> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post([work = std::move(work), done](JsRuntime& runtime) {
    work(runtime);
    done->set_value();
  });
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // the task was dropped: the host stopped
  }
}

void HostCore::makeMainThreadModules() {
  for (const auto& module : modules_) {
    if (module->mainThreadSetup) makeModule(*module);
  }
}

// Runs on the main thread or the script thread, depending on the module's set-up flag. Each
// failure is reported and leaves the binding without an instance, so one module that throws does
// not stop the others.
void HostCore::makeModule(ModuleBinding& module) {
  std::shared_ptr<ScriptModule> instance;
  try {
    instance = module.moduleClass.create();
  } catch (const std::exception& error) {
    complain("module " + module.name + " could not be made: " + error.what());
    return;
  } catch (...) {
    complain("module " + module.name + " could not be made");
    return;
  }
  if (!instance) {
    complain("module " + module.name + " could not be made");
    return;
  }
  if (!module.eventNames.empty()) {
    auto emitter = std::dynamic_pointer_cast<EventEmitterModule>(instance);
    if (!emitter) {
      complain("module " + module.name + " declares events but is no EventEmitterModule; left out");
      return;
    }
    std::vector<std::string_view> declared(module.eventNames.begin(), module.eventNames.end());
    emitter->attachEventSink(
        declared, [loop = loop_, name = module.name](std::string_view eventName, Value body) {
          // The event name is copied because the view may not outlive this call, while delivery
          // happens later on the script thread. Holding the loop and not the core keeps an emitter
          // from extending the host's life.
          loop->post([name, eventName = std::string(eventName), body = std::move(body)] {
            if (JsRuntime* runtime = JsRuntime::current())
              runtime->deliverEvent(name, eventName, body);
          });
        });
  }
  // Stored only once the sink is attached, so code that gets the module from its binding finds an
  // emitter already connected.
  module.setInstance(std::move(instance));
}

}  // namespace internal

std::shared_ptr<ScriptHost> ScriptHost::create(ScriptHostOptions options) {
  return std::shared_ptr<ScriptHost>(new ScriptHost(internal::HostCore::start(std::move(options))));
}

ScriptHost::~ScriptHost() = default;

void ScriptHost::openLink(std::string link) {
  core_->post([link = std::move(link)](internal::JsRuntime& runtime) { runtime.openLink(link); });
}

void ScriptHost::mountRoot(std::string name, Value initialProperties,
                           std::function<void(bool ran)> done) {
  core_->post([name = std::move(name), properties = std::move(initialProperties),
               done = std::move(done)](internal::JsRuntime& runtime) mutable {
    runtime.mountRoot(name, properties, std::move(done));
  });
}

// Gives null for an unknown name. Modules are made by queued tasks, so a known name has an
// instance only after its task has succeeded.
std::shared_ptr<ScriptModule> ScriptHost::module(std::string_view name) const {
  for (const auto& module : core_->modules()) {
    if (module->name == name) return module->instance();
  }
  return nullptr;
}

void ScriptHost::evaluate(std::string source, std::string sourceName) {
  core_->post([source = std::move(source), sourceName = std::move(sourceName)](
                  internal::JsRuntime& runtime) { runtime.evaluate(source, sourceName); });
}

ScriptHost::Statistics ScriptHost::statistics() const {
  Statistics statistics;
  // Capturing by reference is sound here because wait returns only after the work has finished
  // with the local.
  core_->wait([&](internal::JsRuntime& runtime) { statistics = runtime.statistics(); });
  return statistics;
}

void ScriptHost::collectGarbage() const {
  core_->wait([](internal::JsRuntime& runtime) { runtime.collectGarbage(); });
}

}  // namespace quillmoor::scripthost
