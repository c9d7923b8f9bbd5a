#include "platform/uikit/application_main.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/app_resources.h"
#include "platform/uikit/app_loop.h"
#include "platform/uikit/delegate_classes.h"
#include "platform/uikit/launch_command.h"

namespace quillmoor::uikit {

namespace {

void complain(const std::string& line) {
  std::fputs(("quillmoor: " + line + "\n").c_str(), stderr);
}

void printHelp() {
  std::fwrite(kLaunchUsage.data(), 1, kLaunchUsage.size(), stdout);
  if (auto path = AppResources::main().pathFor("usage", "txt")) {
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream text;
    if (file && (text << file.rdbuf())) std::fputs(("\n" + text.str()).c_str(), stdout);
  }
}

Value launchOptions(const LaunchCommand& command) {
  std::vector<Value> arguments;
  for (const std::string& argument : command.arguments)
    arguments.push_back(Value::string(argument));
  return Value::map({{"arguments", Value::list(std::move(arguments))}});
}

void deliver(AppLoop& app, const std::variant<Url, Activity>& event) {
  if (const Url* url = std::get_if<Url>(&event)) {
    app.openUrl(*url, Value::map({{"source", Value::string("command line")}}));
  } else {
    app.continueActivity(std::get<Activity>(event), [](auto) {});
  }
}

// Each line of standard input, trimmed, is opened as a URL on the main thread.
void readLinksFromInput(std::shared_ptr<scripthost::Executor> mainThread) {
  std::thread([mainThread = std::move(mainThread)] {
    for (std::string line; std::getline(std::cin, line);) {
      size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos) continue;
      size_t end = line.find_last_not_of(" \t\r");
      std::string text = line.substr(start, end - start + 1);
      std::optional<Url> url = Url::fromText(text);
      if (!url) {
        complain("not a URL: " + text);
        continue;
      }
      mainThread->post([url = std::move(*url)] {
        if (AppLoop* app = AppLoop::shared()) {
          app->openUrl(url, Value::map({{"source", Value::string("standard input")}}));
        }
      });
    }
  }).detach();
}

}  // namespace

int UIApplicationMain(int argc, char** argv, const char* principalClassName,
                      const char* delegateClassName) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  LaunchCommand command = readLaunchCommand(args);
  if (command.kind == LaunchCommand::Kind::kWrongUsage) {
    complain(command.error);
    std::fputs("Try 'quillmoor --help'.\n", stderr);
    return 2;
  }
  AppResources resources(command.resources.value_or(AppResources::defaultFolder()));
  if (command.bundle) resources = resources.replacing("main", "jsbundle", *command.bundle);
  AppResources::setMain(resources);
  if (command.kind == LaunchCommand::Kind::kHelp) {
    printHelp();
    return 0;
  }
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

  int status = 0;
  {
    AppLoop app;
    app.setDelegate(makeDelegate());
    app.holdOpen();  // until the launch-time events are delivered
    if (command.keepRunning) {
      app.holdOpen();  // for good
      readLinksFromInput(app.mainThread());
    }
    app.mainThread()->post([&app, &command] {
      app.launch(launchOptions(command));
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
