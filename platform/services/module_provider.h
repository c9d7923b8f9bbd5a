// ModuleProvider: what the app-delegate wrapper loads, as three lists: extra native modules for
// the script host (beside every registered one), script-host handlers, and app-delegate
// subscribers.
//
// HostHandler: a hook into the host factory. Before the script host is made, each handler may
// change its options; the first handler that makes a root controller supplies it. With no
// handlers the factory makes a plain host and a plain controller.
//
// Thread safety: the lists are read on the main thread while the wrapper is made.
#pragma once

#include <memory>
#include <vector>

#include "platform/scripthost/script_host.h"
#include "platform/uikit/app_events.h"
#include "platform/uikit/pane_controller.h"

namespace quillmoor::services {

class HostHandler {
 public:
  virtual ~HostHandler() = default;
  virtual void prepareHost(scripthost::ScriptHostOptions& options);
  // Null: leave it to the next handler, or to the plain controller.
  virtual std::shared_ptr<uikit::PaneController> makeRootController();
};

struct ModuleProvider {
  std::vector<scripthost::ModuleClass> extraModules;
  std::vector<std::shared_ptr<HostHandler>> hostHandlers;
  std::vector<std::shared_ptr<uikit::AppEvents>> subscribers;

  // The application's: no extra modules, no host handlers, one subscriber, the sign-in adapter.
  static ModuleProvider standard();
};

}  // namespace quillmoor::services
