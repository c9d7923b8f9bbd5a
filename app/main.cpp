// quillmoor: the process entry point. Everything else, the command line included (quillmoor
// --help), belongs to the application loop and the delegate class "AppDelegate", except the guide's
// memory budget, which the guide module takes before the loop starts.
#include <cstdio>
#include <string_view>
#include <vector>

#include "guide/loading/memory_budget.h"
#include "guide/module/background_manager.h"
#include "guide/progress/load_progress_line.h"
#include "platform/uikit/application_main.h"

namespace {

// Options of the launcher that take a value: the budget is looked for among the options only.
bool takesValue(std::string_view option) {
  return option == "--device" || option == "--open" || option == "--browse" ||
         option == "--activity" || option == "--resources";
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output is the viewer's screen; the guide's diagnostic lines go beside it, and so does
  // a long load's progress when standard error is a terminal.
  const auto progressLine = quillmoor::guide::LoadProgressLine::onStandardError();
  quillmoor::guide::setRegisteredModuleDiagnostics(progressLine->diagnostics());
  if (progressLine->drawn()) {
    quillmoor::guide::setRegisteredModuleLoadObserver(
        [progressLine] { return progressLine->observe(); });
  }
  std::vector<char*> rest{argv[0]};
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--memory-budget" && i + 1 < argc) {
      std::optional<uint64_t> budget = quillmoor::guide::parseMemorySize(argv[++i]);
      if (!budget) {
        std::fputs("quillmoor: --memory-budget takes a size such as 512M or 2G\n", stderr);
        return 2;
      }
      quillmoor::guide::setRegisteredModuleMemoryBudget(*budget);
      continue;
    }
    if (arg == "--" || arg == "--bundle" || !arg.starts_with("-")) break;
    rest.push_back(argv[i]);
    if (takesValue(arg) && i + 1 < argc) rest.push_back(argv[++i]);
  }
  for (; i < argc; ++i) rest.push_back(argv[i]);
  rest.push_back(nullptr);
  return quillmoor::uikit::UIApplicationMain(static_cast<int>(rest.size() - 1), rest.data(),
                                             nullptr, "AppDelegate");
}
