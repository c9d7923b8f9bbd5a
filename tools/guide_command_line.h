// The command line of quillmoor-guide: its options and its commands, each spelled once in a table
// that is walked both to check a command line (before any load, so that a typo costs no
// download) and to run it, and that the usage text is written from.
//
//   quillmoor-guide [OPTION...] GUIDE COMMAND...
//
// Options may stand anywhere outside a command's own argument ("GUIDE --json check" and
// "GUIDE check --json" are one command line); "--" ends them. GUIDE "-" is standard input.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/guide_options.h"
#include "guide/loading/load_outcome.h"
#include "guide/module/background_manager.h"
#include "platform/foundation/clock.h"

namespace quillmoor::tools {

// What a command runs against: the module after its load, and that load's end.
struct LoadedGuide {
  guide::BackgroundManager& module;
  const guide::GuideLoadOutcome& outcome;
  std::string url;  // the guide's URL as given, or "-" for standard input
  Instant now;
  bool json = false;
};

struct GuideCommand;

// One command of the line with its arguments, checked.
struct GuideStep {
  const GuideCommand* command = nullptr;
  std::vector<std::string> arguments;

  // The command's answer as printed on standard output.
  std::string run(const LoadedGuide& guide) const;
  // Whether the command reports on a guide that was not stored (check) rather than needing one.
  bool reportsAnyLoad() const;
};

struct GuideCommandLine {
  enum class Kind { kRun, kHelp, kWrongUsage };
  Kind kind = Kind::kRun;
  std::string error;  // for kWrongUsage: one sentence, without the program's name

  GuideOptions options;  // what the guide module is given (command_line/guide_options.h)
  bool json = false;
  std::string guide;  // as typed
  std::vector<GuideStep> steps;

  // The ids check looks at (empty for the other commands).
  std::vector<std::string> checkedIds() const;
};

// `args` without the program's name. Pure; any thread.
GuideCommandLine readGuideCommandLine(std::span<const std::string_view> args);

// The usage text (--help), its options and commands written from the tables.
std::string guideUsage();

}  // namespace quillmoor::tools
