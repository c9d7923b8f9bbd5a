/*
 * Turns the argument list into a LaunchCommand in two passes that share one index: the first loop
 * reads options until something ends them, the second takes the rest as the application's
 * arguments. The first error ends the reading, and its result carries just the kind and the
 * message. launchOptionTakesValue serves outside callers and is also the parser's own test for
 * unknown options. The help text is built apart from this, by placing the program's rows between
 * two constants.
 */
#include "platform/uikit/launch_command.h"

namespace quillmoor::uikit {

namespace {

// The usage up to the program's own options, and from them on.
constexpr std::string_view kUsageHead =
    "usage: quillmoor [OPTION...] [--] [ARGUMENT...]\n"
    "       quillmoor [OPTION...] --bundle FILE [ARGUMENT...]\n"
    "Starts the application: launches it on the device chosen, hands it the URLs and activities\n"
    "given, in order, and ends once its script has nothing left to do.\n"
    "\n"
    "options:\n"
    "  --device KIND        the device to stand in for: phone (default), pad, mac, or silent (a\n"
    "                       device that does not answer which kind it is)\n"
    "  --open URL           open URL with the application once it has launched (repeatable)\n"
    "  --browse URL         continue a web-browsing activity on the page URL (repeatable)\n"
    "  --activity TYPE[=URL]  continue an activity of TYPE, with a web page URL if given\n"
    "                       (repeatable; the web-browsing type is "
    "quillmoor.activity.web-browsing)\n"
    "  --keep-running       do not end when the script has nothing left to do; each line read\n"
    "                       from standard input is opened as a URL (a file's path as its file\n"
    "                       URL), and the end of the input\n"
    "                       (Ctrl-D) ends the run once the script is idle. Standard input is then\n"
    "                       the links' alone: at a terminal the viewer takes no commands\n"
    "  --resources DIR      the application's resources (default: quillmoor.resources beside\n"
    "                       the program)\n";
constexpr std::string_view kUsageTail =
    "  --bundle FILE        run FILE as the script instead of the resource main.jsbundle; the\n"
    "                       arguments after FILE are the script's\n"
    "  -h, --help           this text\n"
    "ARGUMENTs are handed to the application at launch.\n"
    "\n"
    "exit status: 0 when the script ran out of work, 1 at its first uncaught exception or\n"
    "unhandled rejected promise, or when its bundle cannot be read, 2 for wrong usage; a\n"
    "script may end the run with a status of its own (endRun).\n";

}  // namespace

// Joins the three parts with nothing between them, so rows that are not empty must end in a
// newline, or the --bundle row would run on from the last of them.
std::string launchUsage(std::string_view programOptions) {
  return std::string(kUsageHead) + std::string(programOptions) + std::string(kUsageTail);
}

namespace {

// Starts from a fresh command, so the device, events and paths read before the error are dropped.
LaunchCommand wrong(std::string error) {
  LaunchCommand command;
  command.kind = LaunchCommand::Kind::kWrongUsage;
  command.error = std::move(error);
  return command;
}

}  // namespace

// Compares whole arguments, so --device=pad does not match and is reported as unknown. An option
// added here also needs its own branch in readLaunchCommand: without one it would reach the final
// else and be read as --bundle.
bool launchOptionTakesValue(std::string_view option) {
  for (std::string_view known :
       {"--device", "--open", "--browse", "--activity", "--resources", "--bundle"}) {
    if (option == known) return true;
  }
  return false;
}

LaunchCommand readLaunchCommand(std::span<const std::string_view> args) {
  LaunchCommand command;
  size_t i = 0;
  // Moves i onto the option's value, so the loop's own ++i then steps past it. Whatever comes next
  // is taken, even when it looks like an option: in --activity --help, the activity's type is
  // "--help". No value comes back when the option is the last argument.
  auto value = [&]() -> std::optional<std::string_view> {
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      // break skips the loop's ++i, so the "--" is stepped over here. A second "--" is then an
      // ordinary argument.
      ++i;
      break;
    }
    // "-" is an argument (standard input, by custom), not an option.
    if (arg.empty() || arg.front() != '-' || arg == "-") break;
    // Returns at once, leaving the later arguments unread: --help --bogus gives help, while
    // --bogus --help has already been refused as wrong usage.
    if (arg == "-h" || arg == "--help") {
      command.kind = LaunchCommand::Kind::kHelp;
      return command;
    }
    if (arg == "--keep-running") {
      command.keepRunning = true;
      continue;
    }
    // Checked before the value is fetched, so an unknown option in last place is reported as
    // unknown and not as lacking a value.
    if (!launchOptionTakesValue(arg)) return wrong("unknown option " + std::string(arg));
    std::optional<std::string_view> given = value();
    if (!given) return wrong(std::string(arg) + " needs a value");
    if (arg == "--device") {
      if (*given == "phone") {
        command.device = Device(FormFactor::kPhone);
      } else if (*given == "pad") {
        command.device = Device(FormFactor::kPad);
      } else if (*given == "mac") {
        command.device = Device(FormFactor::kMac);
      } else if (*given == "silent") {
        command.device = Device(std::nullopt);
      } else {
        return wrong("--device takes phone, pad, mac or silent, not \"" + std::string(*given) +
                     "\"");
      }
    } else if (arg == "--open" || arg == "--browse") {
      std::optional<Url> url = Url::fromText(*given);
      if (!url) return wrong(std::string(arg) + ": \"" + urlForDisplay(*given) + "\" is not a URL");
      if (arg == "--open") {
        command.events.emplace_back(std::move(*url));
      } else {
        // The optional is moved in whole as the activity's web page; it was checked above, so an
        // activity made by --browse has a page.
        command.events.emplace_back(
            linking::Activity{std::string(linking::kWebBrowsingActivity), std::move(url)});
      }
    } else if (arg == "--activity") {
      // Splits at the first '=', so "T=p?a=b" gives type "T" and page text "p?a=b". Without an
      // '=', equals is npos and substr takes the whole text as the type. "T=" still counts as
      // giving a page, and its empty text goes to Url::fromText.
      size_t equals = given->find('=');
      linking::Activity activity{std::string(given->substr(0, equals)), std::nullopt};
      if (activity.type.empty()) return wrong("--activity needs a type");
      if (equals != std::string_view::npos) {
        activity.webPage = Url::fromText(given->substr(equals + 1));
        if (!activity.webPage) {
          return wrong("--activity: \"" + urlForDisplay(given->substr(equals + 1)) +
                       "\" is not a URL");
        }
      }
      command.events.emplace_back(std::move(activity));
    } else if (arg == "--resources") {
      if (given->empty()) return wrong("--resources needs a directory, not the empty text");
      command.resources = std::filesystem::path(*given);
    } else {  // --bundle
      if (given->empty()) return wrong("--bundle needs a file, not the empty text");
      command.bundle = std::filesystem::path(*given);
      // value() left i on FILE and break skips the loop's ++i, so this moves to the first script
      // argument. In --bundle f --open x, both "--open" and "x" go to the script.
      ++i;
      break;
    }
  }
  // i stands at the first argument the options did not use, or at the end of the list, which
  // leaves arguments empty.
  for (; i < args.size(); ++i) {
    // Standard input has one reader: the links of --keep-running, or the argument "-".
    if (command.keepRunning && args[i] == "-") {
      return wrong(
          "--keep-running reads links from standard input, so the argument - cannot read it");
    }
    command.arguments.emplace_back(args[i]);
  }
  return command;
}

}  // namespace quillmoor::uikit
