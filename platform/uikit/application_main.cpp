#include "platform/uikit/application_main.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/console/terminal_text.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/app_resources.h"
#include "platform/foundation/diagnostic_line.h"
#include "platform/net/url.h"
#include "platform/uikit/app_loop.h"
#include "platform/uikit/delegate_classes.h"
#include "platform/uikit/launch_command.h"

namespace quillmoor::uikit {

namespace {

// Both are set before the delegate is made, so whatever it starts already reads this launch's
// values.
std::atomic<bool> gLinksFromInput{false};
std::atomic<size_t> gLinksAtLaunch{0};

std::string& programOptionsUsage() {
  static std::string rows;
  return rows;
}

// Who waits for the end of standard input's links, until it comes.
Mutex gLinkInputMutex;
bool gLinkInputOpen GUARDED_BY(gLinkInputMutex) = false;
std::vector<std::function<void()>> gLinkInputWaiters GUARDED_BY(gLinkInputMutex);

void endLinkInput() {
  std::vector<std::function<void()>> waiters;
  {
    MutexLock lock(gLinkInputMutex);
    gLinkInputOpen = false;
    waiters.swap(gLinkInputWaiters);
  }
  for (auto& waiter : waiters) waiter();
}

void complain(const std::string& line) {
  writeDiagnosticLine(stderr, "quillmoor: " + line);
}

// The usage is written as one line of many rows, so a write that fails is recorded as any line's.
void printHelp() {
  std::string usage = launchUsage(programOptionsUsage());
  if (auto path = AppResources::main().pathFor("usage", "txt")) {
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream text;
    if (file && (text << file.rdbuf())) usage += "\n" + text.str();
  }
  if (usage.ends_with('\n')) usage.pop_back();
  // At a terminal narrower than the text, lines break at spaces, never inside a word.
  if (const size_t columns = console::terminalColumns(STDOUT_FILENO); columns > 0) {
    usage = console::wrappedForTerminal(usage, columns);
  }
  writeDiagnosticLine(stdout, usage);
}

Value launchOptions(const LaunchCommand& command) {
  std::vector<Value> arguments;
  for (const std::string& argument : command.arguments)
    arguments.push_back(Value::string(argument));
  return Value::map({{"arguments", Value::list(std::move(arguments))}});
}

void deliver(AppLoop& app, const std::variant<Url, linking::Activity>& event) {
  if (const Url* url = std::get_if<Url>(&event)) {
    app.openUrl(*url, Value::map({{"source", Value::string("command line")}}));
  } else {
    app.continueActivity(std::get<linking::Activity>(event), [](auto) {});
  }
}

// Each line of standard input, trimmed, is opened as a URL on the main thread (the path of an
// existing file, relative or absolute, as its file URL). At the end of the
// input the hold it kept on the loop is released, so the loop ends once the script is idle.
void readLinksFromInput(std::shared_ptr<dispatch::Executor> mainThread) {
  std::thread([mainThread = std::move(mainThread)] {
    for (std::string line; std::getline(std::cin, line);) {
      size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos) continue;
      size_t end = line.find_last_not_of(" \t\r");
      std::string text = line.substr(start, end - start + 1);
      std::error_code ignored;
      std::optional<Url> url =
          std::filesystem::is_regular_file(text, ignored)
              ? Url::fromText(fileUrlFromPath(std::filesystem::absolute(text).lexically_normal()))
              : Url::fromText(text);
      if (!url) {
        complain("not a URL: " + urlForDisplay(text));
        continue;
      }
      mainThread->post([url = std::move(*url)] {
        if (AppLoop* app = AppLoop::shared()) {
          app->openUrl(url, Value::map({{"source", Value::string("standard input")}}));
        }
      });
    }
    mainThread->post([] {
      endLinkInput();
      if (AppLoop* app = AppLoop::shared()) app->releaseHold();
    });
  }).detach();
}

// The resources the command line names, or why they cannot serve: a --resources directory that
// is not there, or no script (main.jsbundle) where the launcher looks for it.
std::optional<AppResources> resourcesFor(const LaunchCommand& command, int& status,
                                         std::string& problem) {
  std::error_code error;
  // With an error_code these lookups answer false on failure instead of throwing, so a path that
  // cannot be examined also ends as a problem sentence.
  if (command.resources && !std::filesystem::is_directory(*command.resources, error)) {
    bool exists = std::filesystem::exists(*command.resources, error);
    problem = "the resources directory \"" + command.resources->string() + "\" (--resources) " +
              (exists ? "is not a directory" : "does not exist");
    status = 2;
    return std::nullopt;
  }
  AppResources resources(command.resources.value_or(AppResources::defaultFolder()));
  // A bundle named on the command line stands in for main.jsbundle, so the folder need not hold
  // one.
  if (command.bundle) return resources.replacing("main", "jsbundle", *command.bundle);
  if (command.kind == LaunchCommand::Kind::kRun && !resources.pathFor("main", "jsbundle")) {
    problem = "no script: there is no file main.jsbundle in " + resources.folder().string() +
              (command.resources ? " (--resources)"
                                 : " (the resources beside the program); --resources DIR takes "
                                   "the application's resources from DIR");
    status = 1;
    return std::nullopt;
  }
  return resources;
}

}  // namespace

LaunchLinks launchLinks() {
  return {gLinksFromInput.load(), gLinksAtLaunch.load()};
}

void setProgramOptionsUsage(std::string rows) {
  programOptionsUsage() = std::move(rows);
}

void whenLinkInputEnds(std::function<void()> then) {
  {
    MutexLock lock(gLinkInputMutex);
    if (gLinkInputOpen) {
      gLinkInputWaiters.push_back(std::move(then));
      return;
    }
  }
  then();
}

int UIApplicationMain(int argc, char** argv, const char* principalClassName,
                      const char* delegateClassName) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  LaunchCommand command = readLaunchCommand(args);
  if (command.kind == LaunchCommand::Kind::kWrongUsage) {
    complain(command.error + " (see quillmoor --help)");
    return 2;
  }
  int status = 0;
  std::string problem;
  std::optional<AppResources> resources = resourcesFor(command, status, problem);
  if (command.kind == LaunchCommand::Kind::kHelp) {
    if (resources) AppResources::setMain(*resources);  // for their usage.txt
    printHelp();
    return 0;
  }
  if (!resources) {
    complain(problem);
    return status;
  }
  AppResources::setMain(*resources);
  if (principalClassName != nullptr) {
    complain("no application class \"" + std::string(principalClassName) + "\"");
    return 1;
  }
  DelegateClasses::Make makeDelegate =
      DelegateClasses::find(delegateClassName ? delegateClassName : "");
  if (!makeDelegate) {
    complain("no delegate class \"" + std::string(delegateClassName ? delegateClassName : "") +
             "\"");
    return 1;
  }
  Device::setCurrent(command.device);
  gLinksFromInput = command.keepRunning;
  {
    MutexLock lock(gLinkInputMutex);
    gLinkInputOpen = command.keepRunning;
  }
  gLinksAtLaunch = command.events.size();

  {
    AppLoop app;
    app.setDelegate(makeDelegate());
    app.holdOpen();                           // until the launch-time events are delivered
    if (command.keepRunning) app.holdOpen();  // until the end of standard input
    app.mainThread()->post([&app, &command] {
      app.launch(launchOptions(command));
      // Lines read from now on are opened after the launch, never before it.
      if (command.keepRunning) readLinksFromInput(app.mainThread());
      for (const auto& event : command.events) {
        app.mainThread()->post([&app, event] { deliver(app, event); });
      }
      app.mainThread()->post([&app] { app.releaseHold(); });
    });
    status = app.run();
    if (status != 0) {
      std::fflush(nullptr);
      std::_Exit(status);
    }
    app.setDelegate(nullptr);
  }
  dispatch::SerialQueue::waitUntilAllIdle();
  return status;
}

}  // namespace quillmoor::uikit
