// The options both programs take for the guide module (quillmoor and quillmoor-guide), each
// spelled once here: its name, the value it reads, its usage lines, what its value must be, and
// what it sets. Each program walks the table from its own command line and words its errors in
// its own way from `wants`; guideEnvironmentFrom builds the module's environment and URL session
// from what was read.
//
//   --at TIME              the guide's clock, pinned at a guide time
//   --memory-budget SIZE   the most memory a load may hold while it reads
//   --no-cache             no HTTP cache
//   --max-stale DURATION   how old a kept copy may be when the server fails
//
// Pure, any thread, except guideEnvironmentFrom (it makes a session).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "guide/module/background_manager.h"
#include "platform/foundation/clock.h"

namespace quillmoor {

struct GuideOptions {
  std::optional<Instant> at;
  std::optional<uint64_t> memoryBudget;
  bool cache = true;  // --no-cache: false
  std::optional<std::chrono::seconds> maxStale;
};

struct GuideOption {
  std::string_view name;
  std::string_view value;  // the value's name in a usage; empty: the option takes none
  std::string_view help;   // the usage's lines about it, the later ones after a '\n'
  std::string_view wants;  // what its value must be, as an error line says it
  bool quotesRefused;      // whether the viewer's line for a value refused quotes that value
  // Sets the option on `options`; false, setting nothing, when `value` cannot serve.
  bool (*apply)(GuideOptions& options, std::string_view value);
};

std::span<const GuideOption> guideOptions();
// The option spelled `name`, or null.
const GuideOption* findGuideOption(std::string_view name);

// The table's rows for a usage: "  NAME VALUE", its help from `column` on (two spaces after at
// least), each later line of the help indented to `column`.
std::string guideOptionsUsage(size_t column);

// The module's environment as `options` ask: its memory budget, its clock (fixed at --at, or
// the wall clock), and a URL session with the shared cache unless --no-cache, kept copies no
// older than --max-stale. The module's lines and the session's go to `diagnostics`.
guide::GuideEnvironment guideEnvironmentFrom(const GuideOptions& options,
                                             guide::DiagnosticSink diagnostics);

}  // namespace quillmoor
