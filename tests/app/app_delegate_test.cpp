// AppDelegate launched as the application loop launches it, with real script hosts.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/net/url.h"
#include "platform/services/app_services.h"
#include "platform/services/orientation_lock.h"
#include "platform/services/sign_in_adapter.h"
#include "platform/uikit/app_window.h"
#include "platform/uikit/device.h"
#include "tests/app/shell_run.h"

namespace quillmoor::app {
namespace {

using services::OrientationLock;
using testing::ShellRun;
using uikit::Colour;
using uikit::Device;
using uikit::FormFactor;
namespace orientation = uikit::orientation;

// Registers the component under the name the shell asks for and prints nothing. Without the
// registration the root view would end as kFailed, not kMounted.
constexpr const char* kQuietBundle = "rootComponents.register('quillmoor', () => {});\n";

// Every opened link, as the script receives it.
constexpr const char* kLinkBundle =
    "rootComponents.register('quillmoor', () => {\n"
    "  links.subscribe((link) => console.log(`link ${link}`));\n"
    "});\n";

// The orientation lock and the current device are static and outlive a single test, so both are
// put back to known values first. A test that wants another device sets it before it makes its
// ShellRun.
class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OrientationLock::set(OrientationLock::kStartMask);
    Device::setCurrent(Device(FormFactor::kPhone));
  }
  void TearDown() override { OrientationLock::set(OrientationLock::kStartMask); }
};

TEST_F(AppDelegateTest, LaunchSetsEverythingUpBeforeTheWrapperPassesItOn) {
  ShellRun shell({.bundle = kQuietBundle});
  // Filled in while the launch is still being handled, because the loading pane shows then and no
  // longer does once run() has returned. ran tells a callback that never came from one that saw
  // everything false.
  struct Seen {
    bool ran = false;
    bool windowKey = false;
    bool windowVisible = false;
    bool rootPaneInWindow = false;
    bool loadingPaneShown = false;
    bool servicesConfigured = false;
    uikit::OrientationMask lock = 0;
  } seen;
  shell.subscriber().onLaunched = [&] {
    const auto& window = shell.delegate().window();
    seen.ran = true;
    seen.windowKey = window && window->isKey();
    seen.windowVisible = window && window->isVisible();
    auto rootPane = shell.rootPane();
    seen.rootPaneInWindow = rootPane && rootPane->parent() == window.get();
    seen.loadingPaneShown = rootPane && rootPane->showsLoadingPane();
    seen.servicesConfigured = services::AppServicesClient::shared() != nullptr;
    seen.lock = OrientationLock::mask();
  };

  EXPECT_EQ(shell.run(), 0);
  EXPECT_EQ(shell.launchAnswer(), true);
  ASSERT_TRUE(seen.ran) << "the wrapper's launch handling reached no subscriber";
  EXPECT_TRUE(seen.windowKey);
  EXPECT_TRUE(seen.windowVisible);
  EXPECT_TRUE(seen.rootPaneInWindow);
  EXPECT_TRUE(seen.loadingPaneShown) << "the launch screen comes before the wrapper's handling";
  EXPECT_TRUE(seen.servicesConfigured);
  // SetUp chose a phone, hence portrait. The mask was read inside the callback, so the lock has to
  // be set before the subscribers hear of the launch, not merely by the end of the run.
  EXPECT_EQ(seen.lock, orientation::kPortrait);
  EXPECT_EQ(shell.subscriber().calls, std::vector<std::string>{"launched"});

  // The standard subscriber, the sign-in adapter, was handed the launch as well.
  auto adapter =
      std::dynamic_pointer_cast<services::SignInAdapter>(shell.delegate().subscribers().front());
  // The cast gives null when the first subscriber is of another type, so this also pins the
  // adapter to the front of the list.
  ASSERT_NE(adapter, nullptr);
  EXPECT_TRUE(adapter->restored());
  EXPECT_FALSE(adapter->signedIn());

  // Once the component ran, the launch screen is gone; it was the layout's, not an empty pane.
  auto rootPane = shell.rootPane();
  ASSERT_NE(rootPane, nullptr);
  EXPECT_EQ(rootPane->state(), scripthost::RootView::State::kMounted);
  EXPECT_FALSE(rootPane->showsLoadingPane());
  ASSERT_NE(rootPane->loadingPane(), nullptr);
  ASSERT_FALSE(rootPane->loadingPane()->children().empty());
  EXPECT_EQ(rootPane->loadingPane()->children().front()->caption(), "quillmoor");
  EXPECT_EQ(rootPane->rootView()->componentName(), "quillmoor");
}

TEST_F(AppDelegateTest, WindowFillsTheScreenAndRootPanesCarryTheUnscaledColour) {
  Device::setCurrent(Device(FormFactor::kPad));
  ShellRun shell({.bundle = kQuietBundle});
  ASSERT_EQ(shell.run(), 0);
  const auto& window = shell.delegate().window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->frame(), uikit::Display::mainBounds());
  // The literal size backs up the comparison above: had mainBounds() come back empty and the
  // window copied it, the two would still agree.
  EXPECT_EQ(window->frame(), (uikit::Rect{0, 0, 820, 1180}));

  auto rootPane = shell.rootPane();
  ASSERT_NE(rootPane, nullptr);
  EXPECT_EQ(window->rootController()->pane(), rootPane);
  // The first three channels are expected as 19, 19 and 31, not divided down to the range 0 to 1.
  const Colour expected{19.0, 19.0, 31.0, 1.0};
  ASSERT_TRUE(rootPane->background().has_value());
  EXPECT_EQ(*rootPane->background(), expected);
  EXPECT_EQ(rootPane->frame(), (uikit::Rect{0, 0, 820, 1180}));
}

TEST_F(AppDelegateTest, OrientationLockAfterLaunchFollowsTheDevice) {
  struct Case {
    const char* name;
    std::optional<FormFactor> formFactor;
    uikit::OrientationMask expected;
  };
  const Case cases[] = {
      {"phone", FormFactor::kPhone, orientation::kPortrait},
      {"pad", FormFactor::kPad, orientation::kAll},
      {"mac", FormFactor::kMac, orientation::kAll},
      {"a device that does not answer", std::nullopt, orientation::kPortrait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset a case could pass on what the one before it left: the pad leaves kAll,
    // which the mac expects too, so a launch that set nothing would go unnoticed.
    OrientationLock::set(OrientationLock::kStartMask);
    Device::setCurrent(Device(c.formFactor));
    ShellRun shell({.bundle = kQuietBundle});
    ASSERT_EQ(shell.run(), 0);
    EXPECT_EQ(OrientationLock::mask(), c.expected);
    EXPECT_EQ(shell.app().allowedOrientations(shell.delegate().window().get()), c.expected);
  }
}

TEST_F(AppDelegateTest, AllowedOrientationsFollowTheScriptForEveryWindow) {
  ShellRun shell({.bundle = kQuietBundle});
  ASSERT_EQ(shell.run(), 0);
  auto other = uikit::AppWindow::make({0, 0, 100, 100});
  // The shell's own window, one made outside the shell, and no window at all: the answer must not
  // depend on which of them is asked about.
  const uikit::AppWindow* windows[] = {shell.delegate().window().get(), other.get(), nullptr};
  auto answers = [&] {
    std::vector<uikit::OrientationMask> masks;
    for (const uikit::AppWindow* window : windows) {
      masks.push_back(shell.app().allowedOrientations(window));
    }
    return masks;
  };
  using Masks = std::vector<uikit::OrientationMask>;
  // The round brackets matter: Masks(3, mask) is three copies of one mask, one for each window,
  // while braces would list the two numbers 3 and mask.
  EXPECT_EQ(answers(), Masks(3, orientation::kPortrait));

  scripthost::ScriptHost& host = *shell.rootPane()->rootView()->host();
  // The script says when the lock's answer has come, which is after the lock holds the mask.
  host.evaluate("OrientationLock.setAllowedOrientations(24).then((m) => console.log('lock', m));");
  ASSERT_TRUE(shell.waitForConsoleLine("lock 24", std::chrono::seconds(30)))
      << ::testing::PrintToString(shell.console());
  EXPECT_EQ(OrientationLock::mask(), 24);
  EXPECT_EQ(answers(), Masks(3, 24));

  // A mask the lock cannot hold is refused and changes nothing; the next good one counts.
  host.evaluate(
      "OrientationLock.setAllowedOrientations(0)"
      "  .catch((error) => OrientationLock.setAllowedOrientations(error.code === "
      "'E_ORIENTATION_MASK' ? 4 : 2))"
      "  .then((m) => console.log('lock', m));");
  // Only the right refusal leads here. 0 must be rejected with E_ORIENTATION_MASK for the catch to
  // ask for 4. Another code would ask for 2, and an accepted 0 would skip the catch, so in both
  // cases this wait would run out.
  ASSERT_TRUE(shell.waitForConsoleLine("lock 4", std::chrono::seconds(30)))
      << ::testing::PrintToString(shell.console());
  EXPECT_EQ(OrientationLock::mask(), orientation::kPortraitUpsideDown);
  EXPECT_EQ(answers(), Masks(3, orientation::kPortraitUpsideDown));
}

TEST_F(AppDelegateTest, LaunchAnswersYesWithoutBundleOrLaunchScreen) {
  ShellRun shell({.bundle = std::nullopt, .launchScreen = false});
  EXPECT_EQ(shell.delegate().bundleLocation(), std::nullopt);
  // The host reports the missing bundle, which ends the run as a failure.
  EXPECT_EQ(shell.run(), 1);
  // The launch answer and the exit status are separate: the delegate still answers true, with a
  // key window and the subscriber told, although the run ends with 1.
  EXPECT_EQ(shell.launchAnswer(), true);
  ASSERT_NE(shell.delegate().window(), nullptr);
  EXPECT_TRUE(shell.delegate().window()->isKey());
  EXPECT_EQ(shell.subscriber().calls, std::vector<std::string>{"launched"});
  const auto console = shell.console();
  ASSERT_FALSE(console.empty());
  EXPECT_NE(console.front().find("no bundle location"), std::string::npos) << console.front();
}

TEST_F(AppDelegateTest, BundleLocationIsTheMainBundleResource) {
  ShellRun shell({.bundle = kQuietBundle});
  EXPECT_EQ(shell.delegate().bundleLocation(),
            fileUrlFromPath(shell.resources() / "main.jsbundle"));
}

// A missing component fails the root view but not the run, whose status stays 0, unlike the 1 of a
// missing bundle. The failed state takes down the loading pane just as mounting does.
TEST_F(AppDelegateTest, BundleWithoutTheRootComponentStillRunsAndDropsTheLaunchScreen) {
  ShellRun shell({.bundle = "console.log('ran');"});
  EXPECT_EQ(shell.run(), 0);
  auto rootPane = shell.rootPane();
  ASSERT_NE(rootPane, nullptr);
  EXPECT_EQ(rootPane->state(), scripthost::RootView::State::kFailed);
  EXPECT_FALSE(rootPane->showsLoadingPane());
  const auto console = shell.console();
  // Exactly two lines in this order: the script's own output, then the report of the missing
  // component. The size is asserted first because the indexing below depends on it.
  ASSERT_EQ(console.size(), 2u);
  EXPECT_EQ(console[0], "ran");
  EXPECT_NE(console[1].find("no root component \"quillmoor\""), std::string::npos) << console[1];
}

TEST_F(AppDelegateTest, OpenedUrlsAndWebPagesReachTheScriptAsOpenedLinks) {
  ShellRun shell({.bundle = kLinkBundle});
  std::vector<bool> answers;
  int restores = 0;
  auto restore = [&restores](auto) { ++restores; };
  auto open = [&](const char* text) {
    // The step runs later, inside run(), when open() has already returned, so text is copied into
    // it, as type and page are in activity() below. answers belongs to the test and can be held by
    // reference. The dereference needs a text that parses as a URL.
    return [&, text](uikit::AppLoop& app) {
      answers.push_back(app.openUrl(*Url::fromText(text), Value::map({})));
    };
  };
  auto activity = [&](std::string type, std::optional<std::string> page) {
    return [&, type, page](uikit::AppLoop& app) {
      linking::Activity continued{type, page ? Url::fromText(*page) : std::nullopt};
      answers.push_back(app.continueActivity(continued, restore));
    };
  };
  const std::string web(linking::kWebBrowsingActivity);
  // Five steps, all answered true, but only three links: the third step has another activity type
  // and the fourth has no page, so neither reaches the script. The links that arrive keep this
  // order and their exact text, %20 included.
  EXPECT_EQ(shell.run({
                open("https://guides.example/tv.xml?day=1&x=%20"),
                activity(web, "file:///srv/guides/tv.xml.gz"),
                activity("quillmoor.activity.watching", "https://guides.example/other.xml"),
                activity(web, std::nullopt),
                open("quillmoor-sign-in:done"),
            }),
            0);
  EXPECT_EQ(answers, std::vector<bool>(5, true));
  EXPECT_EQ(restores, 0);
  EXPECT_EQ(shell.console(), (std::vector<std::string>{
                                 "link https://guides.example/tv.xml?day=1&x=%20",
                                 "link file:///srv/guides/tv.xml.gz",
                                 "link quillmoor-sign-in:done",
                             }));
  // The shell keeps opened URLs and activities from the subscribers, the sign-in adapter's own
  // callback included.
  EXPECT_EQ(shell.subscriber().calls, std::vector<std::string>{"launched"});
  auto adapter =
      std::dynamic_pointer_cast<services::SignInAdapter>(shell.delegate().subscribers().front());
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->callbacksTaken(), 0);
  // The dynamic-links interceptor registered at launch was offered them.
  EXPECT_TRUE(services::DynamicLinksInterceptor::shared()->initialLink().has_value());
}

TEST_F(AppDelegateTest, LaunchArgumentsBecomeTheScriptsArguments) {
  ShellRun shell({.bundle = "console.log(JSON.stringify(scriptArguments));",
                  .arguments = {"file:///g.xml", "--search", "news"}});
  EXPECT_EQ(shell.run(), 0);
  const auto console = shell.console();
  ASSERT_FALSE(console.empty());
  // The whole array is compared, so no program name may stand in front. Only the first console
  // line is looked at, since this bundle registers no component and a report of that can follow.
  EXPECT_EQ(console.front(), R"(["file:///g.xml","--search","news"])");
}

}  // namespace
}  // namespace quillmoor::app
