// quillmoor-guide: loads a guide through the guide module, exactly as the script would, and answers
// commands about it, one line of JSON each on standard output. The module's diagnostic lines go to
// standard error, so the answers can be read by another program. The command line and what each
// command does: guide_command_line.h; the check report: guide_check.h.
#include <unistd.h>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/standard_input_file.h"
#include "command_line/typed_location.h"
#include "guide/module/background_manager.h"
#include "guide/progress/load_progress_line.h"
#include "guide/queries/guide_queries.h"
#include "platform/console/standard_output.h"
#include "platform/console/terminal_text.h"
#include "tools/guide_command_line.h"

namespace {

using quillmoor::guide::BackgroundManager;
using quillmoor::guide::GuideLoadObserver;
using quillmoor::guide::GuideLoadOutcome;
using quillmoor::scripthost::ResponseCallback;
using quillmoor::tools::GuideCommandLine;

// Writes one answer; the errno of a write that failed, or 0.
int write(const std::string& answer) {
  errno = 0;
  return std::fwrite(answer.data(), 1, answer.size(), stdout) < answer.size() ? errno : 0;
}

// Ends without tearing down: the load's threads may still be winding down, and the guide dies
// with the process (freeing it node by node would only cost time). An answer that could not be
// written ends the run with status 1.
[[noreturn]] void finish(int writeError, int status) {
  if (!quillmoor::console::standardOutputWritten("quillmoor-guide", writeError)) status = 1;
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  quillmoor::console::holdClosedStandardStreams();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const GuideCommandLine line = quillmoor::tools::readGuideCommandLine(args);
  if (line.kind == GuideCommandLine::Kind::kHelp) {
    std::string usage = quillmoor::tools::guideUsage();
    // At a terminal narrower than the text, lines break at spaces, never inside a word.
    if (const size_t columns = quillmoor::console::terminalColumns(STDOUT_FILENO); columns > 0) {
      usage = quillmoor::console::wrappedForTerminal(usage, columns);
    }
    std::fputs(usage.c_str(), stdout);
    return quillmoor::console::standardOutputWritten("quillmoor-guide") ? 0 : 1;
  }
  if (line.kind == GuideCommandLine::Kind::kWrongUsage) {
    std::fprintf(stderr, "quillmoor-guide: %s (see quillmoor-guide --help)\n", line.error.c_str());
    return 2;
  }
  // A guide on standard input is read to its end first, into a file the load reads.
  const bool fromInput = line.guide == quillmoor::kStandardInputName;
  std::optional<quillmoor::StandardInputFile> input;
  if (fromInput) {
    input.emplace(quillmoor::StandardInputFile::read());
    if (!input->url()) {
      std::fprintf(stderr, "quillmoor-guide: %s\n", input->problem().c_str());
      return 1;
    }
  }
  const quillmoor::TypedLocation location = fromInput ? quillmoor::TypedLocation{input->url(), ""}
                                                      : quillmoor::locateTypedGuide(line.guide);
  if (!location.url) {
    std::fprintf(stderr, "quillmoor-guide: %s\n", location.problem.c_str());
    return 2;
  }

  // At a terminal, a long load shows its progress on standard error, and the diagnostic lines go
  // past that line.
  const auto progressLine = quillmoor::guide::LoadProgressLine::onStandardError();
  // The session's lines go past the progress line too.
  auto module = BackgroundManager::create(
      quillmoor::guideEnvironmentFrom(line.options, progressLine->diagnostics()));
  // The load's end, whichever it is: the module has written its line and stored what it read.
  // The outcome is kept without its entries (the store holds them).
  std::promise<GuideLoadOutcome> ended;
  auto endedFuture = ended.get_future();
  GuideLoadObserver observer = progressLine->observe();
  observer.ended = [&ended](const GuideLoadOutcome& outcome) {
    GuideLoadOutcome summary;
    summary.end = outcome.stored() ? GuideLoadOutcome::storedGuide({}).end : outcome.end;
    summary.figures = outcome.figures;
    ended.set_value(std::move(summary));
  };
  observer.watchedIds = line.checkedIds();
  module->getEpg(*location.url, ResponseCallback(), std::move(observer));
  const GuideLoadOutcome outcome = endedFuture.get();
  if (input) input->remove();

  const quillmoor::tools::LoadedGuide loaded{
      *module, outcome, fromInput ? std::string(quillmoor::kStandardInputName) : *location.url,
      module->environment().clock->now(), line.json};
  if (line.steps.front().reportsAnyLoad()) {
    // A check answers 1 for a guide that shows nothing: not stored, or no channel stored.
    const bool shows =
        outcome.stored() && quillmoor::guide::channelCount(module->myDictionary()) > 0;
    finish(write(line.steps.front().run(loaded)), shows ? 0 : 1);
  }
  if (!outcome.stored()) {
    std::fprintf(stderr, "quillmoor-guide: %s\n",
                 outcome.readFailed() ? "the guide could not be read" : "the guide was not loaded");
    finish(0, 1);
  }
  // Each answer is written as soon as it is made and freed before the next is made: a run holds
  // one answer at a time, however many commands it has. The first that cannot be written ends it.
  for (const quillmoor::tools::GuideStep& step : line.steps) {
    if (const int writeError = write(step.run(loaded)); writeError != 0) finish(writeError, 1);
  }
  finish(0, 0);
}
