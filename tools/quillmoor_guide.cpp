// quillmoor-guide: loads a guide through the guide module, exactly as the script would, and answers
// commands about it, one line of JSON each on standard output. The module's diagnostic lines go to
// standard error, so the answers can be read by another program.
//
//   quillmoor-guide [--at TIME] URL-OR-PATH COMMAND...
//   commands: count | page N | search TEXT | channel ID | now ID
//   quillmoor-guide [--at TIME] URL-OR-PATH check [ID...] [--json]   (guide_check.h)
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "guide/loading/memory_budget.h"
#include "guide/module/background_manager.h"
#include "guide/progress/load_progress_line.h"
#include "guide/time/guide_time_parser.h"
#include "platform/foundation/typed_location.h"
#include "tools/guide_check.h"

namespace {

using quillmoor::Value;
using quillmoor::guide::BackgroundManager;
using quillmoor::guide::GuideLoadObserver;
using quillmoor::guide::GuideLoadOutcome;
using quillmoor::scripthost::Promise;
using quillmoor::scripthost::ResponseCallback;

constexpr const char* kUsage =
    "usage: quillmoor-guide [--at TIME] [--memory-budget SIZE] GUIDE COMMAND...\n"
    "       quillmoor-guide [--json] [--at TIME] [--memory-budget SIZE] GUIDE check [ID...]\n"
    "  Loads the XMLTV guide GUIDE and answers each command, one line of JSON each on standard\n"
    "  output, as the script receives it (null for no value). GUIDE is an http, https or file "
    "URL,\n"
    "  or the path of a file (relative or absolute; spaces and other characters need no "
    "escaping).\n"
    "  The load's diagnostic lines (\"start response: ...\", errors) go to standard error; when\n"
    "  that is a terminal, a load that takes more than half a second shows its progress there.\n"
    "  --at TIME      pin the clock, e.g. \"20250101120000 +0000\"\n"
    "  --memory-budget SIZE  the most memory the guide's records may hold, e.g. 512M or 2G\n"
    "                 (default: from physical memory, the cgroup limit and ulimit -v / -d)\n"
    "commands:\n"
    "  count          number of channels stored\n"
    "  page N         channel summaries of page N, 20 store entries a page; pages count from 0\n"
    "                 here (page 0 is the viewer's page 1)\n"
    "  search TEXT    channel summaries whose name contains TEXT\n"
    "  channel ID     the channel with all its programmes\n"
    "  now ID         the programme on air now on that channel\n"
    "  check [ID...]  instead of the commands: a report for a person on the guide (its size,\n"
    "                 compression and encoding, where it failed to read, channels declared and\n"
    "                 stored, programmes read, kept and dropped and why, the span kept, how many\n"
    "                 channels have something on air) and on each ID (declared or not, look-alike\n"
    "                 ids, programmes kept, on air and next, why it shows nothing); --json: the\n"
    "                 same as one JSON object. Answers 1 when the guide was not stored.\n"
    "exit status: 0 answered, 1 the guide was not loaded or could not be read, 2 wrong usage\n";

// Runs one promise method and waits for its value.
template <typename Call>
Value awaitPromise(Call call) {
  std::promise<Value> answer;
  auto future = answer.get_future();
  auto p = Promise::make([&answer](Value v) { answer.set_value(std::move(v)); },
                         [&answer](std::string, std::string message) {
                           answer.set_value(Value::string("rejected: " + message));
                         });
  call(p);
  return future.get();
}

bool parsePage(const std::string& text, int64_t& page) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), page);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // At a terminal, a long load shows its progress on standard error, and the diagnostic lines go
  // past that line.
  const auto progressLine = quillmoor::guide::LoadProgressLine::onStandardError();
  quillmoor::guide::GuideEnvironment environment;
  environment.diagnostics = progressLine->diagnostics();
  size_t i = 0;
  if (i < args.size() && (args[i] == "--help" || args[i] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  bool json = false;
  while (i < args.size() &&
         (args[i] == "--json" ||
          (i + 1 < args.size() && (args[i] == "--at" || args[i] == "--memory-budget")))) {
    if (args[i] == "--json") {
      json = true;
      ++i;
      continue;
    }
    if (args[i] == "--memory-budget") {
      environment.memoryBudget = quillmoor::guide::parseMemorySize(args[i + 1]);
      if (!environment.memoryBudget) {
        std::fprintf(stderr, "quillmoor-guide: --memory-budget takes a size such as 512M or 2G\n");
        return 2;
      }
      i += 2;
      continue;
    }
    std::optional<quillmoor::Instant> at = quillmoor::guide::GuideTimeParser().parse(args[i + 1]);
    if (!at) {
      std::fprintf(stderr,
                   "quillmoor-guide: --at takes a guide time such as \"20250101120000 +0000\"\n");
      return 2;
    }
    environment.clock = quillmoor::Clock::fixed(*at);
    i += 2;
  }
  if (i >= args.size()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const quillmoor::TypedLocation location = quillmoor::locateTypedGuide(args[i++]);
  if (!location.url) {
    std::fprintf(stderr, "quillmoor-guide: %s\n", location.problem.c_str());
    return 2;
  }
  const std::string& url = *location.url;

  // check takes the rest: the ids to look at, and --json.
  const bool checking = i < args.size() && args[i] == "check";
  std::vector<std::string> checkIds;
  if (checking) {
    for (size_t j = i + 1; j < args.size(); ++j) {
      if (args[j] == "--json") {
        json = true;
      } else {
        checkIds.push_back(args[j]);
      }
    }
    i = args.size();
  } else if (json) {
    std::fprintf(stderr,
                 "quillmoor-guide: --json goes with check (the other commands answer JSON)\n");
    return 2;
  }

  // Check the commands before loading, so a typo costs no download.
  for (size_t j = i; j < args.size(); ++j) {
    const std::string& c = args[j];
    bool takesArgument = c == "page" || c == "search" || c == "channel" || c == "now";
    if (c != "count" && !takesArgument) {
      std::fprintf(stderr, "quillmoor-guide: unknown command \"%s\"\n%s", c.c_str(), kUsage);
      return 2;
    }
    if (takesArgument && ++j >= args.size()) {
      std::fprintf(stderr, "quillmoor-guide: \"%s\" needs an argument\n", c.c_str());
      return 2;
    }
    int64_t page;
    if (c == "page" && !parsePage(args[j], page)) {
      std::fprintf(stderr, "quillmoor-guide: page takes a whole number, not \"%s\"\n",
                   args[j].c_str());
      return 2;
    }
  }

  auto module = BackgroundManager::create(environment);
  // The load's end, whichever it is: the module has written its line and stored what it read.
  // The outcome is kept without its entries (the store holds them).
  std::promise<GuideLoadOutcome> ended;
  auto endedFuture = ended.get_future();
  GuideLoadObserver observer = progressLine->observe();
  observer.ended = [&ended](const GuideLoadOutcome& outcome) {
    GuideLoadOutcome summary;
    summary.end =
        outcome.stored() ? GuideLoadOutcome::End{quillmoor::guide::LoadStored{}} : outcome.end;
    summary.figures = outcome.figures;
    ended.set_value(std::move(summary));
  };
  if (checking) observer.watchedIds = checkIds;
  module->getEpg(url, ResponseCallback(), std::move(observer));
  const GuideLoadOutcome outcome = endedFuture.get();

  if (checking) {
    quillmoor::tools::GuideCheck check = quillmoor::tools::checkGuide(
        url, outcome, module->myDictionary(), environment.clock->now(), checkIds);
    std::string report =
        json ? quillmoor::tools::checkJson(check) : quillmoor::tools::checkText(check);
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    std::_Exit(outcome.stored() ? 0 : 1);
  }
  if (!outcome.stored()) {
    std::fprintf(stderr, "quillmoor-guide: %s\n",
                 outcome.readFailed() ? "the guide could not be read" : "the guide was not loaded");
    // As below: the load's threads may still be winding down; nothing needs tearing down.
    std::fflush(stdout);
    std::_Exit(1);
  }

  for (; i < args.size(); ++i) {
    const std::string& command = args[i];
    Value result;
    if (command == "count") {
      module->getCount(ResponseCallback([&result](std::vector<Value> a) { result = a.at(0); }));
    } else {
      const std::string& argument = args[++i];
      if (command == "page") {
        int64_t page = 0;
        parsePage(argument, page);
        result = awaitPromise(
            [&](Promise& p) { module->getEPGListWithPaging(page, p.resolve, p.reject); });
      } else if (command == "search") {
        result = awaitPromise(
            [&](Promise& p) { module->getEpgListWithSearch(argument, p.resolve, p.reject); });
      } else if (command == "channel") {
        result =
            awaitPromise([&](Promise& p) { module->getEpgWithId(argument, p.resolve, p.reject); });
      } else {
        result = awaitPromise(
            [&](Promise& p) { module->getCurrentEPGById(argument, p.resolve, p.reject); });
      }
    }
    std::string line = result.toJson();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  // The guide dies with the process: freeing it node by node would only cost time.
  std::_Exit(0);
}
