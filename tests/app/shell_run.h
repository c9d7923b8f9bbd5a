// ShellRun: one launch of AppDelegate in a test, the test's thread serving as the main thread.
//
// The application's resources are a fresh folder holding the bundle given (none: no bundle) and,
// unless told otherwise, the application's own launch screen. Console lines are collected through
// a host handler. run() launches, delivers the events given, and serves the main thread until the
// loop ends by itself or with an error status, failing after a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "platform/services/module_provider.h"
#include "platform/services/script_root_pane.h"
#include "platform/uikit/app_loop.h"

namespace quillmoor::app::testing {

// A subscriber that notes the calls it is offered and runs a probe when launched.
class RecordingSubscriber final : public uikit::AppEvents {
 public:
  bool launched(uikit::AppLoop& app, const uikit::LaunchOptions& options) override;
  bool openedUrl(uikit::AppLoop& app, const Url& url, const uikit::OpenOptions& options) override;
  bool continueActivity(uikit::AppLoop& app, const linking::Activity& activity,
                        const uikit::RestoreHandler& restore) override;

  std::function<void()> onLaunched;
  std::vector<std::string> calls;
};

class ConsoleCapture final : public services::HostHandler {
 public:
  void prepareHost(scripthost::ScriptHostOptions& options) override;
  std::vector<std::string> lines() const;
  // Waits until a line equal to `line` has been written; false when `deadline` passed first.
  bool waitForLine(const std::string& line, std::chrono::seconds deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable written_;
  std::vector<std::string> lines_;
};

struct ShellRunOptions {
  std::optional<std::string> bundle;
  bool launchScreen = true;
  std::vector<std::string> arguments;
};

class ShellRun {
 public:
  explicit ShellRun(ShellRunOptions options);
  ~ShellRun();

  // Launches, then makes each call of `events` on the main thread, then serves it until the loop
  // ends. Answers the loop's status (124 when the deadline passed).
  int run(std::vector<std::function<void(uikit::AppLoop&)>> events = {});

  uikit::AppLoop& app() { return app_; }
  AppDelegate& delegate() { return *delegate_; }
  RecordingSubscriber& subscriber() { return *subscriber_; }
  std::vector<std::string> console() const { return console_->lines(); }
  bool waitForConsoleLine(const std::string& line, std::chrono::seconds deadline) const {
    return console_->waitForLine(line, deadline);
  }
  std::optional<bool> launchAnswer() const { return launchAnswer_; }
  const std::filesystem::path& resources() const { return folder_; }
  // The root pane in the window, or null.
  std::shared_ptr<services::ScriptRootPane> rootPane() const;

 private:
  std::filesystem::path folder_;
  uikit::AppLoop app_;  // outlives the delegate, which holds the window and with it the host
  std::shared_ptr<RecordingSubscriber> subscriber_ = std::make_shared<RecordingSubscriber>();
  std::shared_ptr<ConsoleCapture> console_ = std::make_shared<ConsoleCapture>();
  std::shared_ptr<AppDelegate> delegate_;
  std::vector<std::string> arguments_;
  std::optional<bool> launchAnswer_;
};

}  // namespace quillmoor::app::testing
