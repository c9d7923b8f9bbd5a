// The interface stand-ins: layouts, the launcher's command line, the application loop, panes and
// windows, the application's resources.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/foundation/app_resources.h"
#include "platform/net/url.h"
#include "platform/uikit/app_loop.h"
#include "platform/uikit/app_window.h"
#include "platform/uikit/delegate_classes.h"
#include "platform/uikit/launch_command.h"
#include "platform/uikit/layout.h"

namespace quillmoor::uikit {
namespace {

// --- Layout ---------------------------------------------------------------------------------

TEST(Layout, MakesTheInitialControllerWithFreshPanes) {
  std::string error;
  // The initial line names a controller described further down, so names are resolved after the
  // text is read. Two spaces make one level: the root pane stands at two, its children at four and
  // a grandchild at six. The last line ends in a carriage return and newline, which must not leak
  // into its caption.
  auto layout = Layout::parse(
      "# comment\n"
      "initial launch\n"
      "controller other\n"
      "controller launch\n"
      "  pane background=19,19,31,1 frame=1,2,3,4\n"
      "    pane caption=\"say \\\"hi\\\" \\\\ there\"\n"
      "      pane frame=0,0,10,10\n"
      "    pane frame=5,6,7,8 caption=\"second\"\r\n",
      error);
  ASSERT_TRUE(layout) << error;
  auto controller = layout->makeInitialController();
  ASSERT_NE(controller, nullptr);
  const auto& root = controller->pane();
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(root->background(), (Colour{19, 19, 31, 1}));
  EXPECT_EQ(root->frame(), (Rect{1, 2, 3, 4}));
  ASSERT_EQ(root->children().size(), 2u);
  // Two layers of escaping apply. After the C++ literal is read, the layout text still holds a
  // backslash before each inner quote and a doubled backslash; the parser turns these into a plain
  // quote and a single backslash.
  EXPECT_EQ(root->children()[0]->caption(), "say \"hi\" \\ there");
  // The pane at six spaces went to the first child. The next line drops back to four spaces, so it
  // closes that child and becomes its sibling.
  EXPECT_EQ(root->children()[0]->children().size(), 1u);
  EXPECT_EQ(root->children()[1]->caption(), "second");
  EXPECT_EQ(root->children()[1]->frame(), (Rect{5, 6, 7, 8}));
  EXPECT_EQ(root->children()[1]->parent(), root.get());

  // Every controller made is new.
  EXPECT_NE(layout->makeInitialController()->pane(), root);
  // The controller "other" has no pane line and can still be made. An unknown name gives null, not
  // an error.
  EXPECT_NE(layout->makeController("other"), nullptr);
  EXPECT_EQ(layout->makeController("missing"), nullptr);
}

// A missing initial line is no parse error. It shows only when the initial controller is asked
// for, as a null result.
TEST(Layout, WithoutAnInitialControllerMakesNone) {
  std::string error;
  auto layout = Layout::parse("controller a\n  pane\n", error);
  ASSERT_TRUE(layout) << error;
  EXPECT_EQ(layout->makeInitialController(), nullptr);
}

TEST(Layout, RefusesMalformedFilesNamingTheLine) {
  // Each pair holds a layout text and a fragment its error must contain. Three spaces are refused
  // as half a level; four spaces directly under a controller are refused because they skip the
  // level at two. The undescribed initial controller can only be noticed at the end of the text,
  // since a forward reference is allowed.
  const std::pair<const char*, const char*> cases[] = {
      {"controller a\n\tpane\n", "line 2: indent with spaces"},
      {"controller a\n   pane\n", "line 2: indent by two spaces"},
      {"window a\n", "line 1: unknown item \"window\""},
      {"pane\n", "line 1: a pane belongs inside a controller"},
      {"controller a\n    pane\n", "line 2: pane indented deeper"},
      {"controller a\n  pane\n  pane\n", "line 3: a controller has one pane"},
      {"controller a\n  pane colour=1,2,3,4\n", "unknown pane attribute \"colour\""},
      {"controller a\n  pane background=1,2,3\n", "background needs four numbers"},
      {"controller a\n  pane frame=1,2,3,x\n", "frame needs four numbers"},
      {"controller a\n  pane caption=\"open\n", "caption needs a quoted text"},
      {"controller a\n  pane caption=bare\n", "caption needs a quoted text"},
      {"controller a\n  pane loose\n", "expected key=value"},
      {"controller a\ncontroller a\n", "line 2: controller \"a\" is described twice"},
      {"controller\n", "line 1: controller takes one name"},
      {"  controller a\n", "line 1: controller must not be indented"},
      {"initial b\ncontroller a\n", "the initial controller \"b\" is not described"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // A fresh string for each case, so a message left by an earlier one cannot satisfy the search
    // below.
    std::string error;
    EXPECT_FALSE(Layout::parse(text, error));
    EXPECT_NE(error.find(expected), std::string::npos) << error;
  }
}

// --- Resources ------------------------------------------------------------------------------

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and not a
    // constant string. Until it succeeds, path_ stays empty.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmoor-uikit-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    // The overload taking an error code does not throw filesystem errors; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& content) const {
    // The stream is a temporary that closes at the end of this statement, so the content is
    // flushed before the caller's next line reads it. Binary mode keeps line ends as given.
    std::ofstream(path_ / name, std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

TEST(AppResources, LooksUpFilesByNameAndExtension) {
  TempFolder folder;
  folder.write("main.jsbundle", "1;");
  folder.write("LaunchScreen.layout", "controller a\n");
  AppResources resources(folder.path());
  EXPECT_EQ(resources.pathFor("main", "jsbundle"), folder.path() / "main.jsbundle");
  EXPECT_EQ(resources.pathFor("main", "js"), std::nullopt);
  EXPECT_EQ(resources.pathFor("../main", "jsbundle"), std::nullopt);
  EXPECT_EQ(resources.pathFor("other", "jsbundle"), std::nullopt);

  std::string error;
  EXPECT_TRUE(Layout::load("LaunchScreen", resources, error)) << error;
  EXPECT_FALSE(Layout::load("Missing", resources, error));
  EXPECT_NE(error.find("no layout \"Missing\""), std::string::npos) << error;
  // This file is written after resources was made and is still found by the next load, so a lookup
  // has to consult the folder at the time of the call.
  folder.write("Broken.layout", "pane\n");
  EXPECT_FALSE(Layout::load("Broken", resources, error));
  EXPECT_EQ(error, "Broken.layout line 1: a pane belongs inside a controller");
}

TEST(AppResources, AStandInFileIsAnsweredAsGivenEvenWhenMissing) {
  TempFolder folder;
  folder.write("main.jsbundle", "1;");
  AppResources resources =
      AppResources(folder.path()).replacing("main", "jsbundle", "/no/such dir/b%.js");
  // The folder does hold a real main.jsbundle, yet the replacement wins without a check that it
  // exists. The space and percent sign come back unchanged.
  EXPECT_EQ(resources.pathFor("main", "jsbundle"), std::filesystem::path("/no/such dir/b%.js"));
  // A path absolute() cannot take stays as given, to be reported by whoever reads it.
  EXPECT_EQ(
      AppResources(folder.path()).replacing("main", "jsbundle", "").pathFor("main", "jsbundle"),
      std::filesystem::path());
}

// --- Command line ---------------------------------------------------------------------------

LaunchCommand read(std::vector<std::string_view> args) {
  // Taking the vector by value lets tests pass a braced list. The views point at string literals,
  // which outlive the call.
  return readLaunchCommand(args);
}

TEST(LaunchCommand, ReadsOptionsThenTheApplicationsArguments) {
  LaunchCommand command =
      read({"--device", "pad", "--open", "https://a.example/g.xml", "--browse", "file:///g.xml",
            "--activity", "x.y", "--activity", "x.z=https://b.example/", "--keep-running",
            "--resources", "/r", "file:///guide.xml", "--search", "news"});
  ASSERT_EQ(command.kind, LaunchCommand::Kind::kRun) << command.error;
  EXPECT_EQ(command.device.formFactor(), FormFactor::kPad);
  EXPECT_TRUE(command.keepRunning);
  EXPECT_EQ(command.resources, std::filesystem::path("/r"));
  EXPECT_EQ(command.bundle, std::nullopt);
  // Events keep the order of the command line, whichever options made them: --open yields a Url,
  // while --browse and --activity yield an Activity.
  ASSERT_EQ(command.events.size(), 4u);
  EXPECT_EQ(std::get<Url>(command.events[0]).absoluteText(), "https://a.example/g.xml");
  const auto& browse = std::get<linking::Activity>(command.events[1]);
  EXPECT_TRUE(browse.isWebBrowsing());
  EXPECT_EQ(browse.webPage->absoluteText(), "file:///g.xml");
  EXPECT_EQ(std::get<linking::Activity>(command.events[2]).type, "x.y");
  EXPECT_FALSE(std::get<linking::Activity>(command.events[2]).webPage);
  EXPECT_EQ(std::get<linking::Activity>(command.events[3]).webPage->absoluteText(),
            "https://b.example/");
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"file:///guide.xml", "--search", "news"}));
}

TEST(LaunchCommand, BundleAndDoubleDashEndTheOptions) {
  // Once --bundle has taken t.js, everything after it belongs to the application. So --open makes
  // no event here, and its "x" is not judged as a URL.
  LaunchCommand bundle = read({"--device", "silent", "--bundle", "t.js", "--open", "x"});
  ASSERT_EQ(bundle.kind, LaunchCommand::Kind::kRun) << bundle.error;
  EXPECT_EQ(bundle.device.formFactor(), std::nullopt);
  EXPECT_EQ(bundle.bundle, std::filesystem::path("t.js"));
  EXPECT_EQ(bundle.arguments, (std::vector<std::string>{"--open", "x"}));

  // The double dash is consumed and does not appear among the arguments. The --help behind it is
  // passed on instead of asking for help, and without --device the form factor is phone.
  LaunchCommand dashes = read({"--", "--help"});
  ASSERT_EQ(dashes.kind, LaunchCommand::Kind::kRun);
  EXPECT_EQ(dashes.device.formFactor(), FormFactor::kPhone);
  EXPECT_EQ(dashes.arguments, std::vector<std::string>{"--help"});

  EXPECT_EQ(read({"--device", "mac", "-h"}).kind, LaunchCommand::Kind::kHelp);
  EXPECT_EQ(read({"--device", "mac"}).device.formFactor(), FormFactor::kMac);
}

TEST(LaunchCommand, RefusesWrongUsage) {
  // A missing value and an empty one get different messages for --bundle. An unknown option is
  // reported as such whether or not a word follows it.
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{"--device"}, "--device needs a value"},
      {{"--device", "watch"}, "--device takes phone, pad, mac or silent"},
      {{"--open", "not a url"}, "--open: \"not a url\" is not a URL"},
      {{"--browse", ""}, "--browse: \"\" is not a URL"},
      {{"--activity", "=https://a.example/"}, "--activity needs a type"},
      {{"--activity", "t=bad url"}, "is not a URL"},
      {{"--bundle"}, "--bundle needs a value"},
      {{"--frobnicate", "1"}, "unknown option --frobnicate"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--bundle", ""}, "--bundle needs a file, not the empty text"},
      {{"--resources", ""}, "--resources needs a directory, not the empty text"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(expected);
    LaunchCommand command = read(args);
    EXPECT_EQ(command.kind, LaunchCommand::Kind::kWrongUsage);
    EXPECT_NE(command.error.find(expected), std::string::npos) << command.error;
  }
}

// --- Application loop -----------------------------------------------------------------------

TEST(AppLoop, RunsWorkPostedFromAnyThreadInOrderOnItsThread) {
  AppLoop app;
  EXPECT_EQ(AppLoop::shared(), &app);
  // A plain vector is enough: only tasks on the loop touch it until run() has returned.
  std::vector<int> order;
  std::atomic<bool> onLoopThread{true};
  auto main = app.mainThread();
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      // The index is captured by copy because the task runs later, when the loop variable has
      // moved on.
      main->post([&, i] {
        order.push_back(i);
        if (!main->isCurrent()) onLoopThread = false;
      });
    }
    // Posted last from the same thread, so in-order execution guarantees that all 100 tasks have
    // run before the loop ends with 7.
    main->post([&] { app.end(7); });
  });
  // The poster may get ahead of this call, so work posted before run() starts has to be kept.
  EXPECT_EQ(app.run(), 7);
  poster.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(onLoopThread);
}

TEST(AppLoop, TheFirstEndCountsAndWorkAfterTheLoopIsGoneIsDropped) {
  // These three handles are declared outside the block so that they outlive the loop and can be
  // called after its destruction.
  std::function<void()> notice;
  std::function<void(int)> end;
  std::shared_ptr<dispatch::Executor> main;
  {
    AppLoop app;
    notice = app.idleNotice();
    end = app.ender();
    main = app.mainThread();
    // Joining at once makes sure end(3) comes before end(4), so 3 is the code run() must return,
    // even though it is called only after the ending.
    std::thread([end] { end(3); }).join();
    app.end(4);
    EXPECT_TRUE(app.ended());
    EXPECT_EQ(app.run(), 3);
  }
  EXPECT_EQ(AppLoop::shared(), nullptr);
  bool ran = false;
  main->post([&ran] { ran = true; });
  notice();
  end(5);
  EXPECT_FALSE(ran);
}

TEST(AppLoop, EndsByItselfOnlyWhenNothingHoldsItAndEveryCheckIsQuiet) {
  AppLoop app;
  std::atomic<int> busy{2};
  int checksAsked = 0;
  app.addQuietCheck([&] {
    ++checksAsked;
    return true;
  });
  app.addQuietCheck([&] { return busy.load() == 0; });
  // The worker's notices may be handled late, when busy is already 0, so only this hold rules out
  // an early end. The release is posted to the loop's thread and no notice follows it, so the
  // release itself must lead to asking the checks again.
  app.holdOpen();
  auto notice = app.idleNotice();
  auto main = app.mainThread();
  // Work finishing elsewhere sends notices; the hold keeps the loop open until it is released.
  std::thread worker([&] {
    notice();  // quiet checks say no: busy
    --busy;
    notice();
    --busy;
    notice();  // quiet, but still held
    main->post([&] { app.releaseHold(); });
  });
  EXPECT_EQ(app.run(), 0);
  worker.join();
  EXPECT_EQ(busy.load(), 0);
  EXPECT_GE(checksAsked, 2);  // the release and its confirmation at least
}

// Overrides only the URL event and claims it as handled; the other events fall to the base class,
// whose defaults the next test relies on.
class Recorder final : public AppEvents {
 public:
  bool openedUrl(AppLoop&, const Url& url, const OpenOptions&) override {
    seen.push_back("delegate " + url.absoluteText());
    return true;
  }
  std::vector<std::string> seen;
};

TEST(AppLoop, AsksTheDelegateAndTakesItsDefaults) {
  AppLoop app;
  auto recorder = std::make_shared<Recorder>();
  app.setDelegate(recorder);
  EXPECT_TRUE(app.openUrl(*Url::fromText("https://a.example/"), Value::map({})));
  // The base delegate answers no activity and no orientations: the loop allows all four.
  EXPECT_FALSE(app.continueActivity(linking::Activity{"t", std::nullopt}, {}));
  EXPECT_EQ(app.allowedOrientations(nullptr), orientation::kAll);
  EXPECT_TRUE(app.launch(Value::map({})));
  // A single entry shows that neither the activity nor the launch was passed on as a URL.
  EXPECT_EQ(recorder->seen, (std::vector<std::string>{"delegate https://a.example/"}));
  // Clearing the delegate is allowed; a URL then counts as not handled.
  app.setDelegate(nullptr);
  EXPECT_FALSE(app.openUrl(*Url::fromText("https://a.example/"), Value::map({})));
}

TEST(DelegateClasses, RefusesANameTakenTwice) {
  auto make = [] { return std::make_shared<AppEvents>(); };
  // The registry is reached without an instance, so the name must be one that no other test in
  // this program adds.
  EXPECT_TRUE(DelegateClasses::add("TestDelegate", make));
  EXPECT_FALSE(DelegateClasses::add("TestDelegate", make));
  EXPECT_TRUE(DelegateClasses::find("TestDelegate"));
  EXPECT_FALSE(DelegateClasses::find("Nobody"));
}

// --- Panes and windows ----------------------------------------------------------------------

TEST(Pane, AppendingMovesAPaneBetweenParents) {
  auto a = Pane::make();
  auto b = Pane::make();
  auto child = Pane::make();
  a->append(child);
  // No detach comes first: append itself must take the child out of its old parent, or it would be
  // listed under both.
  b->append(child);
  EXPECT_TRUE(a->children().empty());
  ASSERT_EQ(b->children().size(), 1u);
  EXPECT_EQ(child->parent(), b.get());
  child->detach();
  EXPECT_TRUE(b->children().empty());
  EXPECT_EQ(child->parent(), nullptr);
  child->detach();  // nothing to leave
}

TEST(AppWindow, ShowsOneRootAtATimeAndOneWindowIsKey) {
  auto first = AppWindow::make({0, 0, 390, 844});
  auto second = AppWindow::make({0, 0, 10, 10});
  auto one = std::make_shared<PaneController>();
  auto two = std::make_shared<PaneController>();
  first->setRootController(one);
  // The root pane takes over the window's frame, 390 by 844 here. The window is itself a pane,
  // hence the parent check that follows.
  EXPECT_EQ(one->pane()->frame(), (Rect{0, 0, 390, 844}));
  EXPECT_EQ(one->pane()->parent(), first.get());
  // Replacing the root detaches the old pane, while its controller lives on through the test's own
  // pointer.
  first->setRootController(two);
  EXPECT_EQ(one->pane()->parent(), nullptr);
  ASSERT_EQ(first->children().size(), 1u);
  EXPECT_EQ(first->children().front(), two->pane());

  EXPECT_FALSE(first->isVisible());
  first->showAsKey();
  EXPECT_TRUE(first->isKey());
  // Being key passes from one window to the other, but the first one is not hidden by that.
  second->showAsKey();
  EXPECT_FALSE(first->isKey());
  EXPECT_TRUE(first->isVisible());
}

}  // namespace
}  // namespace quillmoor::uikit
