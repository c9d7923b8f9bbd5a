// AppDelegate: the application's delegate. It launches the viewer (app-services client, the
// orientation policy, the script host with its root component "quillmoor" in the main window, the
// launch screen while the script loads), tells the script host where the bundle lies, and hands
// opened URLs and continued activities to the script.
//
// Registered at program load under the name "AppDelegate" (UIApplicationMain's delegate class).
// Holds nothing of its own beyond the main window, `window` (AppDelegateWrapper::window()).
//
// Thread safety: every call comes on the main thread; bundleLocation() is asked while the script
// host is made there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/scripthost/script_host.h"
#include "platform/services/app_delegate_wrapper.h"
#include "platform/uikit/colour.h"

namespace quillmoor::app {

class AppDelegate final : public services::AppDelegateWrapper,
                          public scripthost::ScriptHostDelegate {
 public:
  static constexpr std::string_view kRootComponent = "quillmoor";
  static constexpr std::string_view kLaunchScreen = "LaunchScreen";
  // The components of the root pane's and the root controller's background, as they stand.
  static constexpr double kBackgroundRed = 19.0;
  static constexpr double kBackgroundGreen = 19.0;
  static constexpr double kBackgroundBlue = 31.0;
  static constexpr double kBackgroundAlpha = 1.0;

  explicit AppDelegate(services::ModuleProvider provider = services::ModuleProvider::standard())
      : AppDelegateWrapper(std::move(provider)) {}

  // The launch sequence; answers yes whatever the services, the host and the launch screen did.
  bool launched(uikit::AppLoop& app, const uikit::LaunchOptions& options) override;
  // The resource "main" with extension "jsbundle" of the application's resources, or none.
  std::optional<std::string> bundleLocation() override;
  // Both take the road of opened links (platform/linking/opened_links.h) to the script and answer
  // yes; the subscribers are not offered them.
  bool openedUrl(uikit::AppLoop& app, const Url& url, const uikit::OpenOptions& options) override;
  bool continueActivity(uikit::AppLoop& app, const linking::Activity& activity,
                        const uikit::RestoreHandler& restore) override;
  // The orientation lock's mask, for every window.
  std::optional<uikit::OrientationMask> allowedOrientations(
      uikit::AppLoop& app, const uikit::AppWindow* window) override;
};

}  // namespace quillmoor::app
