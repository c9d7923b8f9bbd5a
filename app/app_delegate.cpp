/*
 * Takes the program from the loop's launch call to a window showing the script's root pane, then
 * answers the loop's later calls. launched() builds from the inside out: script host, root pane
 * around it, root controller around the pane, window around the controller, and last the launch
 * screen, given to the root pane as its loading pane. bundleLocation() serves the host made during
 * launch. Opened URLs and activities pass straight to OpenedLinks, and orientation questions are
 * answered from the OrientationLock that launch may have set, so neither keeps state here.
 */
#include "app/app_delegate.h"

#include <cstdio>
#include <memory>

#include "platform/foundation/app_resources.h"
#include "platform/linking/opened_links.h"
#include "platform/net/url.h"
#include "platform/scripthost/engine_room.h"
#include "platform/services/app_services.h"
#include "platform/services/orientation_lock.h"
#include "platform/services/script_root_pane.h"
#include "platform/uikit/app_loop.h"
#include "platform/uikit/app_window.h"
#include "platform/uikit/delegate_classes.h"
#include "platform/uikit/device.h"
#include "platform/uikit/layout.h"

namespace quillmoor::app {

namespace {

uikit::FormFactor currentFormFactor() {
  // A device that does not answer is taken for a phone.
  return uikit::Device::current().formFactor().value_or(uikit::FormFactor::kPhone);
}

uikit::Colour background() {
  return uikit::Colour::fromComponents(AppDelegate::kBackgroundRed, AppDelegate::kBackgroundGreen,
                                       AppDelegate::kBackgroundBlue, AppDelegate::kBackgroundAlpha);
}

// The name has to match the one main() passes to UIApplicationMain. The factory relies on the
// constructor's default, the standard module provider.
const uikit::DelegateClassRegistration kRegistration("AppDelegate", [] {
  return std::make_shared<AppDelegate>();
});

}  // namespace

bool AppDelegate::launched(uikit::AppLoop& app, const uikit::LaunchOptions& options) {
  services::AppServicesClient::configure();
  services::DynamicLinksInterceptor::shared();

  // Pads and mac-idiom devices turn freely; everything else stays upright.
  if (currentFormFactor() != uikit::FormFactor::kPad) {
    // Portrait is set only when both tests hold: a device that gave no form factor counts as a
    // phone, is neither pad nor mac, and so gets the lock.
    if (currentFormFactor() != uikit::FormFactor::kMac) {
      services::OrientationLock::set(uikit::orientation::kPortrait);
    }
  }

  // Under an address-space limit the engine cannot start in, the run ends with a word.
  if (const std::optional<std::string> problem = scripthost::scriptEngineAddressSpaceProblem()) {
    std::fprintf(stderr, "quillmoor: %s\n", problem->c_str());
    // Status 1 marks the run as failed. Returning here means no host or window is made and the
    // base class's launch step is not reached.
    app.end(1);
    return false;
  }
  // The delegate passes itself in, so it must be able to answer bundleLocation() before this call
  // returns.
  std::shared_ptr<scripthost::ScriptHost> host = hostFactory().createHost(this, options);
  std::shared_ptr<services::ScriptRootPane> rootPane =
      services::ScriptRootPane::create(host, std::string(kRootComponent), Value());
  host.reset();  // the root pane holds the host
  rootPane->setBackground(background());

  setWindow(uikit::AppWindow::make(uikit::Display::mainBounds()));

  std::shared_ptr<uikit::PaneController> rootController = hostFactory().createRootController();
  rootController->setPane(rootPane);
  rootController->pane()->setBackground(background());

  // The controller goes in before the window is shown, so the window does not come up empty.
  window()->setRootController(rootController);
  window()->showAsKey();

  std::string problem;
  std::optional<uikit::Layout> launchScreen =
      uikit::Layout::load(kLaunchScreen, AppResources::main(), problem);
  // Null in two cases: the layout did not load, or it loaded but gave no initial controller.
  std::shared_ptr<uikit::PaneController> launchController =
      launchScreen ? launchScreen->makeInitialController() : nullptr;
  if (launchController) {
    rootPane->setLoadingPane(launchController->pane());
  } else {
    // An empty problem is taken to mean that the layout loaded, so the missing controller is the
    // reason told. Launch goes on without a loading pane.
    std::fprintf(stderr, "AppDelegate: no launch screen: %s\n",
                 problem.empty() ? "the layout names no initial controller" : problem.c_str());
  }

  // The base class's step comes last, when the window and its root controller are already in
  // place.
  AppDelegateWrapper::launched(app, options);
  return true;
}

std::optional<std::string> AppDelegate::bundleLocation() {
  std::optional<std::filesystem::path> path = AppResources::main().pathFor("main", "jsbundle");
  if (!path) return std::nullopt;
  return fileUrlFromPath(*path);
}

bool AppDelegate::openedUrl(uikit::AppLoop&, const Url& url, const uikit::OpenOptions&) {
  return linking::OpenedLinks::openUrl(url);
}

bool AppDelegate::continueActivity(uikit::AppLoop&, const linking::Activity& activity,
                                   const uikit::RestoreHandler&) {
  // The restore handler is never called: the script takes the link, not the activity.
  return linking::OpenedLinks::continueActivity(activity);
}

std::optional<uikit::OrientationMask> AppDelegate::allowedOrientations(uikit::AppLoop&,
                                                                       const uikit::AppWindow*) {
  // Read at each call, so a lock changed after launch counts from the next question on.
  return services::OrientationLock::mask();
}

}  // namespace quillmoor::app

QUILLMOOR_DELEGATE_CLASS_ANCHOR(AppDelegate);
