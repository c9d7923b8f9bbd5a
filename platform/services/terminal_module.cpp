// The terminal's script module, "Terminal": what an interactive script needs of the person at the
// keyboard. Registered at program load.
//
//   isInteractive()        synchronous: true when standard input and standard output are both
//                          terminals (someone is there to type and to read)
//   readLine(prompt)       promise: writes `prompt` (if any) to standard output, then resolves with
//                          the next line of standard input without its line end, or null at end of
//                          input. Lines are read on the module's own method queue, so the script
//                          keeps running (timers, loads) while it waits; a pending read keeps the
//                          run alive, as any unanswered promise does.
//   locateGuide(text)      synchronous: a guide location typed by a person (an http, https or file
//                          URL, or an existing file's path) as {url} with the URL a load takes, or
//                          {problem} with the sentence that says why it names no guide.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/typed_location.h"
#include "platform/scripthost/module_registry.h"

namespace quillmoor::services {

namespace {

using scripthost::ExportRecord;
using scripthost::MethodCall;
using scripthost::ScriptModule;

// Holds nothing: the terminal is the process's.
class TerminalModule final : public ScriptModule {};

void isInteractive(ScriptModule&, MethodCall& call) {
  call.setResult(Value::boolean(isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1));
}

void readLine(ScriptModule&, MethodCall& call) {
  if (std::optional<std::string> prompt = call.text(0); prompt && !prompt->empty()) {
    std::fwrite(prompt->data(), 1, prompt->size(), stdout);
    std::fflush(stdout);
  }
  std::string line;
  if (!std::getline(std::cin, line)) {
    call.resolve(1)(Value());
    return;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  call.resolve(1)(Value::string(line));
}

void locateGuide(ScriptModule&, MethodCall& call) {
  TypedLocation location = locateTypedGuide(call.text(0).value_or(""));
  if (location.url) {
    call.setResult(Value::map({{"url", Value::string(*location.url)}}));
  } else {
    call.setResult(Value::map({{"problem", Value::string(location.problem)}}));
  }
}

constexpr ExportRecord kExports[] = {
    {"", "isInteractive", true, &isInteractive},
    {"", "readLine:(Text *)prompt resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
     false, &readLine},
    {"", "locateGuide:(Text *)text", true, &locateGuide},
};

const scripthost::ModuleRegistration kRegistration(scripthost::ModuleClass{
    .registrationName = "",
    .className = "Terminal",
    .moduleName = []() -> std::string_view { return "Terminal"; },
    .exportTable = []() -> std::span<const ExportRecord> { return kExports; },
    .eventNames = []() -> std::span<const std::string_view> { return {}; },
    .requiresMainThreadSetup = []() { return false; },
    .create = []() -> std::shared_ptr<ScriptModule> { return std::make_shared<TerminalModule>(); },
});

}  // namespace

}  // namespace quillmoor::services

QUILLMOOR_MODULE_ANCHOR(Terminal);
