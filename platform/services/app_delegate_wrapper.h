// AppDelegateWrapper: the base of the application's delegate. It holds the main window (`window`),
// the host factory that makes the script host and the root controller, and the app-delegate
// subscribers its module provider lists.
//
// Its own handling of each delegate call passes the call on to the subscribers, in list order:
//   launched             every subscriber; yes when every one answered yes
//   openedUrl            until one answers yes; no when none does
//   continueActivity     until one answers yes; no when none does
//   allowedOrientations  the first subscriber that answers; none when none does
// A derived delegate that answers a call itself overrides it; it may still call the wrapper's
// handling (AppDelegateWrapper::launched) to pass the call on.
//
// Thread safety: main thread only, like every delegate call.
#pragma once

#include <memory>
#include <vector>

#include "platform/services/host_factory.h"
#include "platform/services/module_provider.h"
#include "platform/uikit/app_events.h"
#include "platform/uikit/app_window.h"

namespace quillmoor::services {

class AppDelegateWrapper : public uikit::AppEvents {
 public:
  explicit AppDelegateWrapper(ModuleProvider provider = ModuleProvider::standard());

  const std::shared_ptr<uikit::AppWindow>& window() const { return window_; }
  void setWindow(std::shared_ptr<uikit::AppWindow> window) { window_ = std::move(window); }

  HostFactory& hostFactory() { return hostFactory_; }
  const std::vector<std::shared_ptr<uikit::AppEvents>>& subscribers() const { return subscribers_; }

  bool launched(uikit::AppLoop& app, const uikit::LaunchOptions& options) override;
  bool openedUrl(uikit::AppLoop& app, const Url& url, const uikit::OpenOptions& options) override;
  bool continueActivity(uikit::AppLoop& app, const linking::Activity& activity,
                        const uikit::RestoreHandler& restore) override;
  std::optional<uikit::OrientationMask> allowedOrientations(
      uikit::AppLoop& app, const uikit::AppWindow* window) override;

 private:
  std::shared_ptr<uikit::AppWindow> window_;
  HostFactory hostFactory_;
  std::vector<std::shared_ptr<uikit::AppEvents>> subscribers_;
};

}  // namespace quillmoor::services
