/*
 * Gives a test one launch of the application in a temporary resource folder, with its subscriber
 * calls and console lines recorded. Construction fills the folder, makes it the main resources,
 * and only then builds the delegate from a provider that carries the two recorders. run() queues
 * the launch and the events as one task, serves the loop on the calling thread, and keeps a second
 * thread ready to end it after 30 seconds. Console lines are kept under a mutex with a condition
 * variable, while the subscriber's call list has no lock.
 */
#include "tests/app/shell_run.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/foundation/app_resources.h"

namespace quillmoor::app::testing {

namespace {

std::filesystem::path makeFolder() {
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real folder
  // name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmoor-app-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

bool RecordingSubscriber::launched(uikit::AppLoop&, const uikit::LaunchOptions&) {
  calls.push_back("launched");
  if (onLaunched) onLaunched();
  return true;
}

bool RecordingSubscriber::openedUrl(uikit::AppLoop&, const Url& url, const uikit::OpenOptions&) {
  calls.push_back("openedUrl " + url.absoluteText());
  return true;
}

bool RecordingSubscriber::continueActivity(uikit::AppLoop&, const linking::Activity& activity,
                                           const uikit::RestoreHandler&) {
  calls.push_back("continueActivity " + activity.type);
  return true;
}

void ConsoleCapture::prepareHost(scripthost::ScriptHostOptions& options) {
  // The handler keeps a bare pointer to this capture, which therefore has to outlive every use of
  // the handler.
  options.console = [this](scripthost::ConsoleLevel, std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    }
    written_.notify_all();
  };
}

bool ConsoleCapture::waitForLine(const std::string& line, std::chrono::seconds deadline) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before the first wait, so a line written earlier answers at once.
  return written_.wait_for(lock, deadline, [&] {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  });
}

std::vector<std::string> ConsoleCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

ShellRun::ShellRun(ShellRunOptions options)
    : folder_(makeFolder()), arguments_(std::move(options.arguments)) {
  if (options.bundle) writeFile(folder_ / "main.jsbundle", *options.bundle);
  if (options.launchScreen) {
    std::filesystem::copy_file(
        std::filesystem::path(QUILLMOOR_SOURCE_DIR) / "app/resources/LaunchScreen.layout",
        folder_ / "LaunchScreen.layout");
  }
  AppResources::setMain(AppResources(folder_));
  services::ModuleProvider provider = services::ModuleProvider::standard();
  provider.subscribers.push_back(subscriber_);
  provider.hostHandlers.push_back(console_);
  delegate_ = std::make_shared<AppDelegate>(std::move(provider));
  app_.setDelegate(delegate_);
}

ShellRun::~ShellRun() {
  // Both references to the delegate go before the folder is removed. Removal errors are swallowed,
  // since a destructor must not throw.
  app_.setDelegate(nullptr);
  delegate_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

int ShellRun::run(std::vector<std::function<void(uikit::AppLoop&)>> events) {
  std::vector<Value> arguments;
  for (const std::string& argument : arguments_) arguments.push_back(Value::string(argument));
  Value options = Value::map({{"arguments", Value::list(std::move(arguments))}});

  app_.holdOpen();
  app_.mainThread()->post([this, options, events = std::move(events)] {
    launchAnswer_ = app_.launch(options);
    for (const auto& event : events) event(app_);
    app_.releaseHold();
  });

  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  // The predicate also covers a loop that ends before this thread starts waiting: finished is then
  // already true and the missed notification does no harm. The thread uses this function's locals
  // by reference, so it must be joined before returning.
  std::thread watchdog([&, end = app_.ender()] {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(30), [&] { return finished; })) end(124);
  });
  int status = app_.run();
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  done.notify_one();
  watchdog.join();
  return status;
}

std::shared_ptr<services::ScriptRootPane> ShellRun::rootPane() const {
  // A missing window, a missing root controller and a root pane of another type all give null.
  const auto& window = delegate_->window();
  if (!window || !window->rootController()) return nullptr;
  return std::dynamic_pointer_cast<services::ScriptRootPane>(window->rootController()->pane());
}

}  // namespace quillmoor::app::testing
