// HostFactory: makes the script host and the root controller for the app-delegate wrapper.
//
// createHost() makes a script host that offers every registered module class and the provider's
// extra ones, asks `delegate` where the bundle lies, hands the script the launch options'
// "arguments" as its scriptArguments, runs main-thread work on the application loop, and makes the
// host a receiver of opened links (platform/linking/opened_links.h). On Linux it also ties the
// loop's ending to the host: the loop may end by itself once the host has no work left (no pending
// call, callback, promise or timer), a script error other than a missing root component ends it at
// once with status 1, and the script's endRun(status) ends it with that status. The factory keeps
// no reference to the host it made.
//
// Thread safety: main thread only. REQUIRES: an application loop (platform/uikit/app_loop.h).
#pragma once

#include <memory>
#include <vector>

#include "platform/scripthost/script_host.h"
#include "platform/services/module_provider.h"
#include "platform/uikit/app_events.h"
#include "platform/uikit/pane_controller.h"

namespace quillmoor::services {

class HostFactory {
 public:
  HostFactory(std::vector<scripthost::ModuleClass> extraModules,
              std::vector<std::shared_ptr<HostHandler>> handlers)
      : extraModules_(std::move(extraModules)), handlers_(std::move(handlers)) {}

  std::shared_ptr<scripthost::ScriptHost> createHost(scripthost::ScriptHostDelegate* delegate,
                                                     const uikit::LaunchOptions& launchOptions);
  std::shared_ptr<uikit::PaneController> createRootController();

 private:
  std::vector<scripthost::ModuleClass> extraModules_;
  std::vector<std::shared_ptr<HostHandler>> handlers_;
};

}  // namespace quillmoor::services
