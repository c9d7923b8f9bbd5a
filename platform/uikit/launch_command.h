// LaunchCommand: what the Linux launcher reads from the command line before the application loop
// starts: the device to stand in for, where the application's resources are, the URLs and
// activities to hand the application once it has launched, and whether to keep running.
//
//   quillmoor [OPTION...] [--] [ARGUMENT...]
//   quillmoor [OPTION...] --bundle FILE [ARGUMENT...]
//
// The options end at the first argument that is not one (or after "--", or after --bundle FILE);
// what follows is the application's own (LaunchOptions "arguments"). launchUsage lists the
// options. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linking/activity.h"
#include "platform/net/url.h"
#include "platform/uikit/device.h"

namespace quillmoor::uikit {

// The launcher's usage, with `programOptions` (usage rows, each "  NAME VALUE" and its help from
// column 23) among its options, before --bundle.
std::string launchUsage(std::string_view programOptions);

struct LaunchCommand {
  enum class Kind { kRun, kHelp, kWrongUsage };
  Kind kind = Kind::kRun;
  std::string error;  // for kWrongUsage

  Device device;
  std::optional<std::filesystem::path> resources;
  std::optional<std::filesystem::path> bundle;  // stands in for the resource main.jsbundle
  bool keepRunning = false;
  // Opened URLs and continued activities, in command-line order.
  std::vector<std::variant<Url, linking::Activity>> events;
  std::vector<std::string> arguments;
};

// `args` without the program name.
LaunchCommand readLaunchCommand(std::span<const std::string_view> args);

// Whether `option` is one of the launcher's options that take a value (the next argument): for a
// program that looks through the launcher's options for one of its own before the launch.
bool launchOptionTakesValue(std::string_view option);

}  // namespace quillmoor::uikit
