// The services the shell builds on: the wrapper's forwarding, the host factory, the orientation
// lock's rule, the app-services client, the dynamic-links interceptor, the sign-in adapter.
#include <gtest/gtest.h>

#include "platform/services/app_delegate_wrapper.h"
#include "platform/services/app_services.h"
#include "platform/services/orientation_lock.h"
#include "platform/services/sign_in_adapter.h"
#include "platform/uikit/app_loop.h"

namespace quillmoor::services {
namespace {

using linking::Activity;
using uikit::AppLoop;

// Answers as told and notes what it was asked.
class Subscriber final : public uikit::AppEvents {
 public:
  // The log is kept by reference and shared by several subscribers, so that the order of calls
  // across them can be seen. It must outlive them all.
  Subscriber(std::string name, std::vector<std::string>& log, bool answer,
             std::optional<uikit::OrientationMask> mask = std::nullopt)
      : name_(std::move(name)), log_(log), answer_(answer), mask_(mask) {}

  bool launched(AppLoop&, const uikit::LaunchOptions&) override { return note("launched"); }
  bool openedUrl(AppLoop&, const Url&, const uikit::OpenOptions&) override {
    return note("openedUrl");
  }
  bool continueActivity(AppLoop&, const Activity&, const uikit::RestoreHandler&) override {
    return note("continueActivity");
  }
  // The yes or no from note() plays no part here. The reply is the mask, and a subscriber made
  // without one gives nullopt, which means it has no say.
  std::optional<uikit::OrientationMask> allowedOrientations(AppLoop&,
                                                            const uikit::AppWindow*) override {
    note("allowedOrientations");
    return mask_;
  }

 private:
  // Writes one entry such as "a launched" and returns the fixed answer, so recording and answering
  // stay one step in the overrides above.
  bool note(const std::string& call) {
    log_.push_back(name_ + " " + call);
    return answer_;
  }
  std::string name_;
  std::vector<std::string>& log_;
  bool answer_;
  std::optional<uikit::OrientationMask> mask_;
};

TEST(AppDelegateWrapper, PassesEachCallOnToItsSubscribersInOrder) {
  // Declared before the provider and the wrapper, so it is destroyed after the subscribers that
  // refer to it.
  std::vector<std::string> log;
  ModuleProvider provider;
  // The answers are chosen so that each rule shows. Only b refuses, a is the first to accept, a
  // has no mask, and b and c have different ones.
  provider.subscribers = {
      std::make_shared<Subscriber>("a", log, true),
      std::make_shared<Subscriber>("b", log, false, uikit::orientation::kLandscapeLeft),
      std::make_shared<Subscriber>("c", log, true, uikit::orientation::kPortrait),
  };
  AppDelegateWrapper wrapper(std::move(provider));
  AppLoop app;
  const Url url = *Url::fromText("https://a.example/");

  // All three are asked, even after b has refused, and a single refusal makes the whole result
  // false.
  EXPECT_FALSE(wrapper.launched(app, Value::map({})));  // b said no
  EXPECT_EQ(log, (std::vector<std::string>{"a launched", "b launched", "c launched"}));
  log.clear();
  // Here the first yes ends the round: a accepts, so b and c are not asked and leave no entry in
  // the log.
  EXPECT_TRUE(wrapper.openedUrl(app, url, Value::map({})));  // a takes it
  EXPECT_EQ(log, std::vector<std::string>{"a openedUrl"});
  log.clear();
  // The first mask given wins. a has none, b answers with landscape left, and c's portrait is
  // neither asked for nor merged in.
  EXPECT_EQ(wrapper.allowedOrientations(app, nullptr), uikit::orientation::kLandscapeLeft);
  EXPECT_EQ(log, (std::vector<std::string>{"a allowedOrientations", "b allowedOrientations"}));

  // With no subscribers a launch succeeds, since nobody refused, while a link or an activity
  // counts as not taken and no orientations are stated.
  AppDelegateWrapper empty{ModuleProvider{}};
  EXPECT_TRUE(empty.launched(app, Value::map({})));
  EXPECT_FALSE(empty.openedUrl(app, url, Value::map({})));
  EXPECT_FALSE(empty.continueActivity(app, Activity{"t", std::nullopt}, {}));
  EXPECT_EQ(empty.allowedOrientations(app, nullptr), std::nullopt);
}

TEST(ModuleProvider, TheApplicationsProviderListsOnlyTheSignInAdapter) {
  ModuleProvider provider = ModuleProvider::standard();
  EXPECT_TRUE(provider.extraModules.empty());
  EXPECT_TRUE(provider.hostHandlers.empty());
  // Stops the test here if the list is empty, because front() on the next line needs an element.
  ASSERT_EQ(provider.subscribers.size(), 1u);
  // The cast gives null for a subscriber of another type, so this checks the type as well as the
  // presence.
  EXPECT_NE(std::dynamic_pointer_cast<SignInAdapter>(provider.subscribers.front()), nullptr);
}

class ExtraModule final : public scripthost::ScriptModule {};

// Describes a module with no exports and no events. Its create function makes the object that the
// test later finds under the class name "ExtraForTest".
constexpr scripthost::ModuleClass kExtraModule{
    .registrationName = "",
    .className = "ExtraForTest",
    .exportTable = []() -> std::span<const scripthost::ExportRecord> { return {}; },
    .eventNames = []() -> std::span<const std::string_view> { return {}; },
    .requiresMainThreadSetup = []() { return false; },
    .create = []() -> std::shared_ptr<scripthost::ScriptModule> {
      return std::make_shared<ExtraModule>();
    },
};

class Handler final : public HostHandler {
 public:
  // Copies the script arguments as they stand when the factory calls the handler, which shows that
  // they are filled in by then. The console is replaced by one that drops its messages.
  void prepareHost(scripthost::ScriptHostOptions& options) override {
    arguments = options.scriptArguments;
    options.console = [](scripthost::ConsoleLevel, std::string_view) {};
  }
  // Hands out the same controller on each call, so the test can compare pointers to see whose
  // controller the factory returned.
  std::shared_ptr<uikit::PaneController> makeRootController() override { return controller; }

  std::vector<std::string> arguments;
  std::shared_ptr<uikit::PaneController> controller = std::make_shared<uikit::PaneController>();
};

TEST(HostFactory, MakesAHostWithEveryModuleAndLetsHandlersTakePart) {
  AppLoop app;
  auto handler = std::make_shared<Handler>();
  HostFactory factory({kExtraModule}, {handler});
  // The integer 2 is there to be left out. Only texts become script arguments, so "one" and "3"
  // remain, in their order.
  Value options = Value::map(
      {{"arguments", Value::list({Value::string("one"), Value::integer(2), Value::string("3")})}});
  auto host = factory.createHost(nullptr, options);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(handler->arguments, (std::vector<std::string>{"one", "3"}));
  host->statistics();  // the script thread has made the modules by now
  EXPECT_NE(host->module("ExtraForTest"), nullptr);
  EXPECT_NE(host->module("OrientationLock"), nullptr);  // registered at program load
  EXPECT_EQ(factory.createRootController(), handler->controller);

  // Without a handler to supply one, the factory makes a root controller itself, and its pane has
  // no children.
  HostFactory plain({}, {});
  auto controller = plain.createRootController();
  ASSERT_NE(controller, nullptr);
  EXPECT_NE(controller, handler->controller);
  EXPECT_TRUE(controller->pane()->children().empty());
}

TEST(OrientationLock, HoldsOnlyNonEmptySetsOfTheFourOrientations) {
  // The valid bits are 2, 4, 8 and 16, which together make 30. 1 and 31 contain the lowest bit, 32
  // lies above the range, and -2 has every bit set but the lowest. 1LL << 33 | 2 has 2 in its low
  // 32 bits, so it would pass if the mask were narrowed before the check.
  const std::pair<int64_t, bool> cases[] = {
      {2, true},  {4, true},  {8, true},   {16, true},  {24, true},  {30, true},
      {0, false}, {1, false}, {31, false}, {32, false}, {-2, false}, {1LL << 33 | 2, false},
  };
  for (const auto& [mask, valid] : cases) {
    EXPECT_EQ(OrientationLock::isValid(mask), valid) << mask;
  }
  EXPECT_EQ(OrientationLock::kStartMask, 30u);
}

TEST(AppServices, ConfiguringTwiceKeepsTheOneClientAndTheInterceptorKeepsTheFirstLink) {
  // The client is shared by the whole process and stays once configured. This check holds only if
  // nothing in the same run has called configure() before.
  EXPECT_EQ(AppServicesClient::shared(), nullptr);
  AppServicesClient::configure();
  auto client = AppServicesClient::shared();
  ASSERT_NE(client, nullptr);
  AppServicesClient::configure();
  EXPECT_EQ(AppServicesClient::shared(), client);
  EXPECT_EQ(client->settings().name, "default");
  EXPECT_TRUE(client->settings().analytics && client->settings().messaging &&
              client->settings().dynamicLinks);

  auto interceptor = DynamicLinksInterceptor::shared();
  EXPECT_EQ(DynamicLinksInterceptor::shared(), interceptor);
  EXPECT_EQ(interceptor->initialLink(), std::nullopt);
  // It watches the road of opened links: an activity that carries no link leaves it as it is.
  linking::OpenedLinks::continueActivity(
      linking::Activity{"other", Url::fromText("https://a.example/other")});
  EXPECT_EQ(interceptor->initialLink(), std::nullopt);
  // An activity of the web browsing type with a URL does count as a link, and it becomes the
  // initial one. The URL opened next must not replace it.
  linking::OpenedLinks::continueActivity(linking::Activity{
      std::string(linking::kWebBrowsingActivity), Url::fromText("https://a.example/p")});
  linking::OpenedLinks::openUrl(*Url::fromText("https://a.example/later"));
  EXPECT_EQ(interceptor->initialLink(), "https://a.example/p");
}

TEST(SignInAdapter, TakesOnlyItsOwnCallbacksAndStartsSignedOut) {
  AppLoop app;
  SignInAdapter adapter;
  // restored() turns true through launched(), so the adapter is asked both before and after.
  // Having restored does not mean being signed in.
  EXPECT_FALSE(adapter.restored());
  EXPECT_TRUE(adapter.launched(app, Value::map({})));
  EXPECT_TRUE(adapter.restored());
  EXPECT_FALSE(adapter.signedIn());
  // The adapter refuses a foreign URL by returning false, which leaves it to other subscribers.
  // Its own are told by the scheme, as in the next check.
  EXPECT_FALSE(adapter.openedUrl(app, *Url::fromText("https://a.example/"), Value::map({})));
  EXPECT_TRUE(
      adapter.openedUrl(app, *Url::fromText("quillmoor-sign-in:ok?code=1"), Value::map({})));
  // One of the two URLs was taken, and the refused one is not counted.
  EXPECT_EQ(adapter.callbacksTaken(), 1);
}

}  // namespace
}  // namespace quillmoor::services
