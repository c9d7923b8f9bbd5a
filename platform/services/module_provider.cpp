/*
 * Gives the handler hooks defaults that change nothing, so a handler overrides just what it needs,
 * and builds the application's standard provider.
 */
#include "platform/services/module_provider.h"

#include "platform/services/sign_in_adapter.h"

namespace quillmoor::services {

void HostHandler::prepareHost(scripthost::ScriptHostOptions&) {}

std::shared_ptr<uikit::PaneController> HostHandler::makeRootController() {
  return nullptr;
}

ModuleProvider ModuleProvider::standard() {
  ModuleProvider provider;
  provider.subscribers.push_back(std::make_shared<SignInAdapter>());
  return provider;
}

}  // namespace quillmoor::services
