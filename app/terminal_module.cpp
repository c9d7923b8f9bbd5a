// The terminal's script module, "Terminal": what an interactive script needs of the person at the
// keyboard. Registered at program load.
//
//   isInteractive()        synchronous: true when standard input and standard output are both
//                          terminals (someone is there to type and to read) and standard input is
//                          the script's: the launcher reads no links from it (--keep-running)
//   linksExpected()        synchronous: true when the launcher hands the script links, at launch
//                          (--open, --browse, --activity) or from standard input
//   linksFromInput()       synchronous: true when the launcher reads links from standard input
//                          (--keep-running)
//   linkInputEnd()         promise: resolves (with null) once the launcher has read and handed over
//                          standard input's last link, at once when it reads none; until then it
//                          keeps the run alive, as any unanswered promise does
//   forDisplay(text)       synchronous: a URL (or what was typed as one) as it may be shown, its
//                          secrets written as *** (urlForDisplay)
//   safeText(text)         synchronous: `text` as it may be written to the terminal, its controls
//                          made marks or spaces and its bidirectional overrides left out
//                          (textForTerminal)
//   columns()              synchronous: the width of the terminal that standard output is, or
//                          null when it is none
//   readLine(prompt)       promise: writes `prompt` (if any) to standard output, then resolves with
//                          the next line of standard input without its line end, or null at end of
//                          input. Lines are read on the module's own method queue, so the script
//                          keeps running (timers, loads) while it waits; a pending read keeps the
//                          run alive, as any unanswered promise does.
//   locateGuide(text)      synchronous: a guide location typed by a person (an http, https or file
//                          URL, an existing file's path, or "-" for standard input) as {url} with
//                          the URL a load takes, or {problem} with the sentence that says why it
//                          names no guide. Standard input is read to its end, once, into a file
//                          the module keeps; it must be no terminal and carry no links.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command_line/standard_input_file.h"
#include "command_line/typed_location.h"
#include "platform/console/terminal_text.h"
#include "platform/net/url.h"
#include "platform/scripthost/method_export.h"
#include "platform/scripthost/module_registry.h"
#include "platform/uikit/application_main.h"

namespace quillmoor::app {

namespace {

using scripthost::exportMethod;
using scripthost::ExportRecord;
using scripthost::ScriptModule;

// The terminal is the process's; the module keeps only a guide read from standard input.
class TerminalModule final : public ScriptModule {
 public:
  std::optional<StandardInputFile> input;  // script thread only
};

Value isInteractive(TerminalModule&) {
  return Value::boolean(isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 &&
                        !uikit::launchLinks().fromStandardInput);
}

Value linksExpected(TerminalModule&) {
  const uikit::LaunchLinks links = uikit::launchLinks();
  return Value::boolean(links.fromStandardInput || links.atLaunch > 0);
}

Value linksFromInput(TerminalModule&) {
  return Value::boolean(uikit::launchLinks().fromStandardInput);
}

void linkInputEnd(TerminalModule&, scripthost::PromiseResolve resolve, scripthost::PromiseReject) {
  uikit::whenLinkInputEnds([resolve] { resolve(Value()); });
}

Value forDisplay(TerminalModule&, std::string text) {
  return Value::string(urlForDisplay(text));
}

Value safeText(TerminalModule&, std::string text) {
  return Value::string(console::textForTerminal(text));
}

Value columns(TerminalModule&) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return Value();
  return Value::integer(size.ws_col);
}

void readLine(TerminalModule&, std::optional<std::string> prompt,
              scripthost::PromiseResolve resolve, scripthost::PromiseReject) {
  if (prompt && !prompt->empty()) {
    std::fwrite(prompt->data(), 1, prompt->size(), stdout);
    std::fflush(stdout);
  }
  std::string line;
  if (!std::getline(std::cin, line)) {
    resolve(Value());
    return;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  resolve(Value::string(line));
}

Value problem(std::string sentence) {
  return Value::map({{"problem", Value::string(sentence)}});
}

Value standardInputGuide(TerminalModule& module) {
  if (uikit::launchLinks().fromStandardInput) {
    return problem("standard input carries links (--keep-running), so \"-\" cannot read a guide");
  }
  if (isatty(STDIN_FILENO) == 1) {
    return problem("standard input is a terminal: \"-\" reads a guide piped or redirected into it");
  }
  if (module.input) return problem("standard input has been read already");
  module.input.emplace(StandardInputFile::read());
  if (!module.input->url()) return problem(module.input->problem());
  return Value::map({{"url", Value::string(*module.input->url())}});
}

Value locateGuide(TerminalModule& module, std::string text) {
  if (text == kStandardInputName) return standardInputGuide(module);
  TypedLocation location = locateTypedGuide(text);
  if (location.url) return Value::map({{"url", Value::string(*location.url)}});
  return Value::map({{"problem", Value::string(location.problem)}});
}

using scripthost::RunsOn;

constexpr ExportRecord kExports[] = {
    exportMethod<"isInteractive", &isInteractive>(RunsOn::kScriptThread),
    exportMethod<"readLine:(Text *)prompt resolve:(PromiseResolve)resolve "
                 "reject:(PromiseReject)reject",
                 &readLine>(),
    exportMethod<"locateGuide:(Text *)text", &locateGuide>(RunsOn::kScriptThread),
    exportMethod<"linksExpected", &linksExpected>(RunsOn::kScriptThread),
    exportMethod<"linksFromInput", &linksFromInput>(RunsOn::kScriptThread),
    exportMethod<"linkInputEnd:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &linkInputEnd>(),
    exportMethod<"forDisplay:(Text *)text", &forDisplay>(RunsOn::kScriptThread),
    exportMethod<"columns", &columns>(RunsOn::kScriptThread),
    exportMethod<"safeText:(Text *)text", &safeText>(RunsOn::kScriptThread),
};

const scripthost::ModuleRegistration kRegistration(scripthost::ModuleClass{
    .registrationName = "",
    .className = "Terminal",
    .exportTable = []() -> std::span<const ExportRecord> { return kExports; },
    .eventNames = []() -> std::span<const std::string_view> { return {}; },
    .requiresMainThreadSetup = []() { return false; },
    .create = []() -> std::shared_ptr<ScriptModule> { return std::make_shared<TerminalModule>(); },
});

}  // namespace

}  // namespace quillmoor::app

QUILLMOOR_MODULE_ANCHOR(Terminal);
