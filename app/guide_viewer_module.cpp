// The viewer's script module, "GuideViewer" (viewer_guide.h says what each method does).
// Registered at program load.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/viewer_guide.h"
#include "guide/queries/guide_queries.h"
#include "guide/time/guide_time_parser.h"
#include "platform/scripthost/method_export.h"
#include "platform/scripthost/module_registry.h"

namespace quillmoor::app {

namespace {

using scripthost::exportMethod;
using scripthost::ExportRecord;
using scripthost::RunsOn;
using scripthost::ScriptModule;

// Holds nothing: what it answers is the program's (viewer_guide.h).
class GuideViewerModule final : public ScriptModule {};

// An Instant counts microseconds, and dividing as a double keeps the fraction: a count of 1500
// gives 1.5.
Value milliseconds(Instant at) {
  return Value::number(static_cast<double>(at.time_since_epoch().count()) / 1000.0);
}

void nextLoadEnd(GuideViewerModule&, scripthost::PromiseResolve resolve,
                 scripthost::PromiseReject) {
  // The callback holds its own copy of resolve, so the original is still there for the fallback.
  // False means the callback was neither called nor queued, so the promise is settled once: with
  // null here, or with a load's end, possibly later and on the thread that reports that end.
  if (!takeNextLoadEnd([resolve](Value end) { resolve(std::move(end)); })) resolve(Value());
}

Value now(GuideViewerModule&) {
  return milliseconds(viewerClock()->now());
}

Value pinClock(GuideViewerModule&, std::string text) {
  // A text that cannot be read leaves the clock as it was, an earlier pin included.
  if (!pinViewerClock(text)) return Value();
  return milliseconds(viewerClock()->now());
}

Value clockPinned(GuideViewerModule&) {
  return Value::boolean(viewerClockPinned());
}

Value readTime(GuideViewerModule&, std::string text) {
  std::optional<Instant> at = guide::GuideTimeParser().parse(text);
  return at ? milliseconds(*at) : Value();
}

Value onAir(GuideViewerModule&, std::string start, std::string stop) {
  const guide::GuideTimeParser parser;
  std::optional<Instant> from = parser.parse(start);
  std::optional<Instant> to = parser.parse(stop);
  // Both times must have been read before either is dereferenced; one unreadable text gives false
  // without asking the clock.
  return Value::boolean(from && to && guide::onAir(*from, *to, viewerClock()->now()));
}

Value hiddenMatching(GuideViewerModule&, std::string text) {
  // Gives 0 for an empty text, and also before any guide has been stored.
  return Value::integer(hiddenChannelsMatching(text));
}

Value programPath(GuideViewerModule&) {
  std::error_code ignored;
  // On Linux this link names the running executable. The error_code overload does not throw when
  // the link cannot be read; the script then gets an empty string.
  return Value::string(std::filesystem::read_symlink("/proc/self/exe", ignored).string());
}

Value setEndStatus(GuideViewerModule&, int64_t status) {
  // A process status carries only eight bits, so 256 would reach the shell as 0, a success. Values
  // outside 0 to 255 become 1, which keeps them failures.
  setViewerEndStatus(status >= 0 && status <= 255 ? static_cast<int>(status) : 1);
  return Value();
}

Value minute(GuideViewerModule&) {
  int64_t milliseconds = 60000;
  if (const char* text = std::getenv("QUILLMOOR_TEST_MINUTE_MS")) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // The whole text must be the number: "250" gives 250, while "", "50ms", "0" and "60001" leave
    // 60000. A number too large for strtoll comes back as its limit and fails the range test.
    if (end != text && *end == '\0' && value >= 1 && value <= 60000) milliseconds = value;
  }
  return Value::integer(milliseconds);
}

// Each text must agree with the parameters of the function beside it. The methods marked
// kScriptThread answer synchronously; nextLoadEnd leaves the mark out because it answers through
// its promise.
constexpr ExportRecord kExports[] = {
    exportMethod<"nextLoadEnd:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &nextLoadEnd>(),
    exportMethod<"now", &now>(RunsOn::kScriptThread),
    exportMethod<"pinClock:(Text *)text", &pinClock>(RunsOn::kScriptThread),
    exportMethod<"clockPinned", &clockPinned>(RunsOn::kScriptThread),
    exportMethod<"readTime:(Text *)text", &readTime>(RunsOn::kScriptThread),
    exportMethod<"setEndStatus:(Integer *)status", &setEndStatus>(RunsOn::kScriptThread),
    exportMethod<"onAir:(Text *)start stop:(Text *)stop", &onAir>(RunsOn::kScriptThread),
    exportMethod<"hiddenMatching:(Text *)text", &hiddenMatching>(RunsOn::kScriptThread),
    exportMethod<"programPath", &programPath>(RunsOn::kScriptThread),
    exportMethod<"minute", &minute>(RunsOn::kScriptThread),
};

// The table has static storage, so the span handed out stays valid. Each create() makes a fresh
// module, but the clock, the load ends and the end status live in viewer_guide.cpp, so all
// instances share them.
const scripthost::ModuleRegistration kRegistration(scripthost::ModuleClass{
    .registrationName = "",
    .className = "GuideViewer",
    .exportTable = []() -> std::span<const ExportRecord> { return kExports; },
    .eventNames = []() -> std::span<const std::string_view> { return {}; },
    .requiresMainThreadSetup = []() { return false; },
    .create = []() -> std::shared_ptr<ScriptModule> {
      return std::make_shared<GuideViewerModule>();
    },
});

}  // namespace

}  // namespace quillmoor::app

QUILLMOOR_MODULE_ANCHOR(GuideViewer);
