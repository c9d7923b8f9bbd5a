/*
 * Turns the words of the command line into an ordered list of steps and answers each step from a
 * loaded guide. readGuideCommandLine goes once through the arguments; each step it adds points at
 * a row of kCommands and holds its own arguments. GuideStep::run later calls that row's function,
 * which returns text ready to print. guideUsage writes its help from the same rows and from
 * kOptions, so what is accepted and what is documented stay together. `check` differs from the
 * rest: it stands alone, takes any number of ids and hands the store's snapshot to checkGuide.
 */
#include "tools/guide_command_line.h"

#include <charconv>
#include <filesystem>
#include <future>

#include "tools/guide_check.h"

namespace quillmoor::tools {

namespace {

using scripthost::Promise;
using scripthost::ResponseCallback;

// Runs one promise method of the module and waits for its value.
template <typename Call>
Value awaitPromise(Call call) {
  // Both callbacks refer to this local, and get() below keeps the function from returning until
  // one of them has answered. The method called must therefore settle its promise exactly once;
  // with no answer the wait would not end.
  std::promise<Value> answer;
  auto future = answer.get_future();
  auto p = Promise::make([&answer](Value v) { answer.set_value(std::move(v)); },
                         [&answer](std::string, std::string message) {
                           // A rejection becomes an ordinary string value, so it is printed like
                           // any answer; its first argument is dropped.
                           answer.set_value(Value::string("rejected: " + message));
                         });
  call(p);
  return future.get();
}

std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be the number. "3x", " 3", "+3", the empty text and a value too large for
  // 64 bits are all refused, while "-1" is accepted.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::string jsonLine(const Value& answer) {
  return answer.toJson() + "\n";
}

}  // namespace

struct GuideCommand {
  // Tells the reader what may follow the command's name: nothing, one argument of either kind, or
  // every remaining word. kTheRest also marks the command that must stand alone.
  enum class Takes { kNothing, kText, kWholeNumber, kTheRest };
  std::string_view name;
  Takes takes;
  std::string_view synopsis;  // the command with its argument, as the usage writes it
  std::string_view help;      // the usage's lines about it, each after the synopsis column
  // May rely on `arguments` holding one entry for kText and kWholeNumber, because the reader
  // refuses a line that ends before it. That is why the functions below use at(0) without a test.
  std::string (*run)(const LoadedGuide& guide, const std::vector<std::string>& arguments);
};

namespace {

std::string runCount(const LoadedGuide& guide, const std::vector<std::string>&) {
  Value count;
  // Nothing waits here, unlike in awaitPromise: the result depends on getCount calling back before
  // it returns, since `count` is read straight after.
  guide.module.getCount(ResponseCallback([&count](std::vector<Value> a) { count = a.at(0); }));
  return jsonLine(count);
}

std::string runPage(const LoadedGuide& guide, const std::vector<std::string>& arguments) {
  // The fallback to 0 does not come into play for a line that was read normally, as checkArgument
  // has already refused an argument that is not a whole number.
  const int64_t page = wholeNumber(arguments.at(0)).value_or(0);
  return jsonLine(awaitPromise(
      [&](Promise& p) { guide.module.getEPGListWithPaging(page, p.resolve, p.reject); }));
}

std::string runSearch(const LoadedGuide& guide, const std::vector<std::string>& arguments) {
  return jsonLine(awaitPromise([&](Promise& p) {
    guide.module.getEpgListWithSearch(arguments.at(0), p.resolve, p.reject);
  }));
}

std::string runChannel(const LoadedGuide& guide, const std::vector<std::string>& arguments) {
  return jsonLine(awaitPromise(
      [&](Promise& p) { guide.module.getEpgWithId(arguments.at(0), p.resolve, p.reject); }));
}

std::string runNow(const LoadedGuide& guide, const std::vector<std::string>& arguments) {
  return jsonLine(awaitPromise(
      [&](Promise& p) { guide.module.getCurrentEPGById(arguments.at(0), p.resolve, p.reject); }));
}

std::string runCheck(const LoadedGuide& guide, const std::vector<std::string>& ids) {
  std::error_code ignored;
  // On Linux this link names the running executable. If it cannot be read, the error is ignored
  // and the path is empty, and checkGuide then falls back to the plain tool name.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
  const GuideCheck check =
      checkGuide(guide.url, guide.outcome, guide.module.myDictionary(), guide.now, ids, program);
  return guide.json ? checkJson(check) : checkText(check);
}

using Takes = GuideCommand::Takes;

// The order of the rows is the order in the usage. A new command needs a row and a run function;
// the reader and the usage pick it up from here. A line break in the help is enough, as guideUsage
// adds the indent.
constexpr GuideCommand kCommands[] = {
    {"count", Takes::kNothing, "count", "number of channels stored", runCount},
    {"page", Takes::kWholeNumber, "page N",
     "channel summaries of page N, 20 store entries a page; pages count from 0\n"
     "here (page 0 is the viewer's page 1)",
     runPage},
    {"search", Takes::kText, "search TEXT", "channel summaries whose name contains TEXT",
     runSearch},
    {"channel", Takes::kText, "channel ID", "the channel with all its programmes", runChannel},
    {"now", Takes::kText, "now ID", "the programme on air now on that channel", runNow},
    {"check", Takes::kTheRest, "check [ID...]",
     "instead of the commands: a report for a person on the guide (its size,\n"
     "compression and encoding, where it failed to read, channels declared and\n"
     "stored, programmes read, kept and dropped and why, the span kept, how many\n"
     "channels have something on air, where the body came from: the network or the\n"
     "cache) and on each ID (declared or not, look-alike ids, programmes kept, on\n"
     "air and next, why it shows nothing); --json: the\n"
     "same as one JSON object. Answers 1 when the guide was not stored or stored\n"
     "no channel (it shows nothing); a guide whose programmes have all ended gets\n"
     "their span and the --at command that checks them.",
     runCheck},
};

struct ToolOption {
  std::string_view name;
  std::string_view value;  // the value's name in the usage; empty: the option takes none
  std::string_view help;
  // Sets the option on `line`; answers the error when `value` cannot serve.
  std::optional<std::string> (*apply)(GuideCommandLine& line, std::string_view value);
};

// The tool's own options; those it shares with the viewer are guideOptions().
constexpr ToolOption kOptions[] = {
    {"--json", "", "with check: the report as one JSON object",
     [](GuideCommandLine& line, std::string_view) -> std::optional<std::string> {
       line.json = true;
       return std::nullopt;
     }},
    {"--help", "", "this text",
     [](GuideCommandLine& line, std::string_view) -> std::optional<std::string> {
       line.kind = GuideCommandLine::Kind::kHelp;
       return std::nullopt;
     }},
};

const ToolOption* findOption(std::string_view name) {
  // The short form is mapped to the long one, so the table has a single row for it; guideUsage
  // adds "-h, " to that row by hand.
  if (name == "-h") name = "--help";
  for (const ToolOption& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The option's value, when it takes one and one follows at `i`; advances `i` past it.
std::optional<std::string_view> optionValue(std::span<const std::string_view> args, size_t& i,
                                            std::string_view valueName) {
  // An empty view means that the option takes no value, and nullopt that its value is missing; the
  // callers report only the second as an error. A value that follows is taken as it stands, even
  // with a leading dash.
  if (valueName.empty()) return std::string_view();
  if (i + 1 >= args.size()) return std::nullopt;
  return args[++i];
}

const GuideCommand* findCommand(std::string_view name) {
  for (const GuideCommand& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Starts from a fresh line, so steps and options read before the error are not passed on with it.
GuideCommandLine wrong(std::string error) {
  GuideCommandLine line;
  line.kind = GuideCommandLine::Kind::kWrongUsage;
  line.error = std::move(error);
  return line;
}

// An argument that reads as an option: "-" alone names standard input, not an option.
bool looksLikeOption(std::string_view arg) {
  return arg.size() > 1 && arg.front() == '-';
}

// The command's argument, checked; the error when it cannot serve.
std::optional<std::string> checkArgument(const GuideCommand& command, std::string_view argument) {
  if (command.takes == Takes::kWholeNumber && !wholeNumber(argument)) {
    return std::string(command.name) + " takes a whole number, not \"" + std::string(argument) +
           "\"";
  }
  return std::nullopt;
}

}  // namespace

std::string GuideStep::run(const LoadedGuide& guide) const {
  return command->run(guide, arguments);
}

// Goes by what the command takes, not by its name, so any further kTheRest row would be treated
// like check everywhere.
bool GuideStep::reportsAnyLoad() const {
  return command->takes == Takes::kTheRest;
}

// An empty answer means either that the line has no check or that its check names no ids.
std::vector<std::string> GuideCommandLine::checkedIds() const {
  if (steps.size() == 1 && steps.front().reportsAnyLoad()) return steps.front().arguments;
  return {};
}

GuideCommandLine readGuideCommandLine(std::span<const std::string_view> args) {
  GuideCommandLine line;
  bool guideGiven = false;
  bool optionsEnded = false;
  bool awaitingArgument = false;  // the last command's argument comes next
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A waiting argument comes before every other test, so `search --json` looks for the text
    // "--json" and `page -1` does not read as an option.
    if (awaitingArgument) {
      if (std::optional<std::string> error = checkArgument(*line.steps.back().command, arg)) {
        return wrong(*error);
      }
      line.steps.back().arguments.emplace_back(arg);
      awaitingArgument = false;
      continue;
    }
    // Only the first "--" is swallowed. Later ones count as ordinary words, as does anything else
    // with a leading dash.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && looksLikeOption(arg)) {
      // Shared options are looked up first, so a name found there would hide the same name in
      // kOptions.
      if (const GuideOption* shared = findGuideOption(arg)) {
        const std::optional<std::string_view> value = optionValue(args, i, shared->value);
        if (!value) return wrong(std::string(arg) + " needs a value");
        if (!shared->apply(line.options, *value)) {
          return wrong(std::string(arg) + " takes " + std::string(shared->wants));
        }
        continue;
      }
      const ToolOption* option = findOption(arg);
      if (!option) return wrong("unknown option " + std::string(arg));
      const std::optional<std::string_view> value = optionValue(args, i, option->value);
      if (!value) return wrong(std::string(arg) + " needs a value");
      if (std::optional<std::string> error = option->apply(line, *value)) return wrong(*error);
      // Help ends the reading at once: later words are not checked, and a missing guide or command
      // is no error. A mistake before it is still reported.
      if (line.kind == GuideCommandLine::Kind::kHelp) return line;
      continue;
    }
    if (!guideGiven) {
      line.guide = std::string(arg);
      guideGiven = true;
      continue;
    }
    // Once check has been read, each further word is an id, even one spelled like a command.
    // Options are recognised before this point, so an id that starts with a dash needs "--" in
    // front of it.
    if (!line.steps.empty() && line.steps.back().reportsAnyLoad()) {
      line.steps.back().arguments.emplace_back(arg);
      continue;
    }
    const GuideCommand* command = findCommand(arg);
    if (!command) return wrong("unknown command \"" + std::string(arg) + "\"");
    // Covers only check after another command; a command written after check has already been
    // taken as an id above.
    if (command->takes == Takes::kTheRest && !line.steps.empty()) {
      return wrong(std::string(command->name) + " goes alone, instead of the other commands");
    }
    line.steps.push_back({command, {}});
    awaitingArgument = command->takes == Takes::kText || command->takes == Takes::kWholeNumber;
  }
  // A waiting argument implies a step, so back() is valid. The tests that follow build on each
  // other too: the --json test may use front() because an empty list has been refused, and looking
  // at the first step is enough because check goes alone.
  if (awaitingArgument) {
    return wrong("\"" + std::string(line.steps.back().command->name) + "\" needs an argument");
  }
  if (!guideGiven) return wrong("no guide given");
  if (line.steps.empty())
    return wrong("no command given: what should be answered about the guide?");
  if (line.json && !line.steps.front().reportsAnyLoad()) {
    return wrong("--json goes with check (the other commands answer JSON)");
  }
  return line;
}

std::string guideUsage() {
  // Wide enough for the longest command: "  check [ID...]" has 15 characters and two spaces bring
  // it to 17. The shared options get the same column, so the whole list lines up.
  static constexpr size_t kColumn = 17;
  auto entry = [](std::string_view synopsis, std::string_view help) {
    std::string text = "  " + std::string(synopsis);
    // The max never shortens the text and leaves at least two spaces before the help. A synopsis
    // too long for the column shifts only its first help line.
    text.resize(std::max(text.size() + 2, kColumn), ' ');
    for (char c : help) {
      text.push_back(c);
      if (c == '\n') text.append(kColumn, ' ');
    }
    return text + "\n";
  };
  std::string usage =
      "usage: quillmoor-guide [OPTION...] GUIDE COMMAND...\n"
      "       quillmoor-guide [OPTION...] GUIDE check [ID...]\n"
      "  Loads the XMLTV guide GUIDE and answers each command, one line of JSON each on standard\n"
      "  output, as the script receives it (null for no value). GUIDE is an http, https or file\n"
      "  URL, or the path of a file (relative or absolute; spaces and other characters need no\n"
      "  escaping), or - for standard input. Options may stand before or after GUIDE and the\n"
      "  commands (not between a command and its argument); -- ends them.\n"
      "  The load's diagnostic lines (\"start response: ...\", errors) go to standard error; when\n"
      "  that is a terminal, a load that takes more than half a second shows its progress there.\n"
      "  A URL's password and secret query values are shown as ***.\n"
      "options:\n";
  usage += guideOptionsUsage(kColumn);
  for (const ToolOption& option : kOptions) {
    std::string synopsis(option.name == "--help" ? "-h, --help" : option.name);
    if (!option.value.empty()) synopsis += " " + std::string(option.value);
    usage += entry(synopsis, option.help);
  }
  usage += "commands:\n";
  for (const GuideCommand& command : kCommands) usage += entry(command.synopsis, command.help);
  usage +=
      "exit status: 0 answered, 1 the guide was not loaded or could not be read (check: or it\n"
      "stored no channel), 2 wrong usage\n";
  return usage;
}

}  // namespace quillmoor::tools
