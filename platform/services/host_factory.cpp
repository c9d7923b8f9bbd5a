/*
 * Assembles a script host's options from the launch options, the module lists and the application
 * loop, then ties the new host to that loop and to opened links. Handlers get their turn between
 * assembly and creation. What the loop and the link road keep is weak, so the caller's pointer
 * decides how long the host lives.
 */
#include "platform/services/host_factory.h"

#include <cassert>

#include "platform/linking/opened_links.h"
#include "platform/scripthost/module_registry.h"
#include "platform/uikit/app_loop.h"

namespace quillmoor::services {

namespace {

std::vector<std::string> argumentsOf(const uikit::LaunchOptions& launchOptions) {
  std::vector<std::string> arguments;
  if (const Value* list = launchOptions.find("arguments"); list && list->isList()) {
    for (const Value& item : list->asList()) {
      // Items that are not strings are dropped and later ones move up: "a", 3, "b" becomes "a",
      // "b".
      if (item.isString()) arguments.emplace_back(item.asString());
    }
  }
  return arguments;
}

bool hasNoWorkLeft(const std::weak_ptr<scripthost::ScriptHost>& weak) {
  std::shared_ptr<scripthost::ScriptHost> host = weak.lock();
  // A host that is gone must not hold the loop open, so it counts as finished.
  if (!host) return true;
  // Waits for the script thread, so this check must not run on it.
  scripthost::ScriptHost::Statistics now = host->statistics();
  return now.bundleFinished && now.pendingCalls == 0 && now.pendingAnswers == 0 && now.timers == 0;
}

}  // namespace

std::shared_ptr<scripthost::ScriptHost> HostFactory::createHost(
    scripthost::ScriptHostDelegate* delegate, const uikit::LaunchOptions& launchOptions) {
  uikit::AppLoop* app = uikit::AppLoop::shared();
  assert(app && "the script host is made inside an application loop");
  if (!app) return nullptr;

  scripthost::ScriptHostOptions options;
  options.delegate = delegate;
  options.mainThread = app->mainThread();
  if (!extraModules_.empty()) {
    // A list given in the options replaces the registry's default, so the registered classes are
    // copied in before the extras.
    std::vector<scripthost::ModuleClass> modules = scripthost::ModuleRegistry::shared().classes();
    modules.insert(modules.end(), extraModules_.begin(), extraModules_.end());
    options.modules = std::move(modules);
  }
  options.scriptArguments = argumentsOf(launchOptions);
  options.onIdle = app->idleNotice();
  options.onError = [end = app->ender()](const scripthost::ScriptError& error) {
    // A bundle without the root component still runs; everything else is a failed run.
    if (error.kind != scripthost::ScriptError::Kind::kRootComponentMissing) end(1);
  };
  options.onEnd = app->ender();
  // Runs after every field is filled, so a handler can see and replace any of them, the
  // loop-ending callbacks included.
  for (const auto& handler : handlers_) handler->prepareHost(options);

  std::shared_ptr<scripthost::ScriptHost> host = scripthost::ScriptHost::create(std::move(options));
  std::weak_ptr<scripthost::ScriptHost> weak = host;
  app->addQuietCheck([weak] { return hasNoWorkLeft(weak); });
  linking::OpenedLinks::addReceiver(weak);
  return host;
}

std::shared_ptr<uikit::PaneController> HostFactory::createRootController() {
  for (const auto& handler : handlers_) {
    if (auto controller = handler->makeRootController()) return controller;
  }
  return std::make_shared<uikit::PaneController>();
}

}  // namespace quillmoor::services
