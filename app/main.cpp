// quillmoor: the process entry point. Everything else, the command line included (quillmoor
// --help), belongs to the application loop and the delegate class "AppDelegate", except what the
// guide module takes before the loop starts: its memory budget, its clock (--at), its URL session
// (--no-cache, --max-stale) and the watching of its loads.
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "app/viewer_guide.h"
#include "command_line/guide_options.h"
#include "guide/loading/memory_budget.h"
#include "guide/module/background_manager.h"
#include "guide/progress/load_progress_line.h"
#include "platform/console/standard_output.h"
#include "platform/console/status_line.h"
#include "platform/scripthost/engine_room.h"
#include "platform/uikit/application_main.h"
#include "platform/uikit/launch_command.h"

int main(int argc, char** argv) {
  // Before any thread: what the threads take beside the script engine is then fixed.
  quillmoor::guide::boundAllocatorArenas();
  quillmoor::console::holdClosedStandardStreams();
  // Standard output is the viewer's screen; the guide's diagnostic lines go beside it, and so does
  // a long load's progress when standard error is a terminal.
  const auto progressLine = quillmoor::guide::LoadProgressLine::onStandardError();
  // The script engine's reservations leave the guide's budget less of the address space.
  quillmoor::guide::setAddressSpaceTakenElsewhere(
      quillmoor::scripthost::scriptEngineReservations());
  // On the screen, a failed load's reason is told once, by the viewer's own line.
  const quillmoor::guide::DiagnosticSink diagnostics =
      isatty(STDERR_FILENO) == 1 ? quillmoor::app::screenDiagnostics(progressLine->diagnostics())
                                 : progressLine->diagnostics();
  // The script learns of every load's end, the progress line (when drawn) of its course.
  quillmoor::guide::LoadObserverFactory observeLoad = quillmoor::app::watchGuideLoads(
      progressLine->drawn() ? quillmoor::guide::LoadObserverFactory(
                                  [progressLine] { return progressLine->observe(); })
                            : nullptr);
  // Ctrl-C during a load takes its progress line away before the program ends.
  if (progressLine->drawn()) quillmoor::console::eraseStatusLineOnInterrupt();
  std::vector<char*> rest{argv[0]};
  quillmoor::GuideOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (const quillmoor::GuideOption* option = quillmoor::findGuideOption(arg)) {
      std::string_view value;
      if (!option->value.empty()) {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "quillmoor: %s needs %s\n", argv[i], option->wants.data());
          return 2;
        }
        value = argv[++i];
      }
      if (!option->apply(options, value)) {
        if (option->quotesRefused) {
          std::fprintf(stderr, "quillmoor: %s takes %s, not \"%s\"\n", arg.data(),
                       option->wants.data(), argv[i]);
        } else {
          std::fprintf(stderr, "quillmoor: %s takes %s\n", arg.data(), option->wants.data());
        }
        return 2;
      }
      continue;
    }
    if (arg == "--" || arg == "--bundle" || arg == "-" || !arg.starts_with("-")) break;
    rest.push_back(argv[i]);
    // The budget and the clock are looked for among the launcher's options only: their values
    // are passed over.
    if (quillmoor::uikit::launchOptionTakesValue(arg) && i + 1 < argc) rest.push_back(argv[++i]);
  }
  for (; i < argc; ++i) rest.push_back(argv[i]);
  rest.push_back(nullptr);
  // The guide's session: the shared session's cache unless asked not to, its lines beside the
  // guide's.
  quillmoor::guide::GuideEnvironment guide =
      quillmoor::guideEnvironmentFrom(options, progressLine->diagnostics());
  guide.diagnostics = diagnostics;
  // The clock is the viewer's, which the script may pin again; --at pins it first.
  guide.clock = quillmoor::app::viewerClock();
  if (options.at) quillmoor::app::pinViewerClock(*options.at);
  guide.observeLoad = std::move(observeLoad);
  quillmoor::guide::setRegisteredModuleEnvironment(std::move(guide));
  // --help lists them among the launcher's options.
  quillmoor::uikit::setProgramOptionsUsage(quillmoor::guideOptionsUsage(23));
  const int status = quillmoor::uikit::UIApplicationMain(static_cast<int>(rest.size() - 1),
                                                         rest.data(), nullptr, "AppDelegate");
  // A screen that could not be written is a failure, whatever the script thought of the run.
  if (!quillmoor::console::standardOutputWritten("quillmoor")) return 1;
  // A run that ended by itself ends with the status the script set (a guide it could not show).
  return status == 0 ? quillmoor::app::viewerEndStatus() : status;
}
