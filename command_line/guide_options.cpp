/*
 * Keeps the guide's command-line options in one table that serves lookup by name, the usage text
 * and the parsing of values. Each row's function stores an accepted value in a GuideOptions and
 * reports whether it parsed. guideEnvironmentFrom then turns the filled options into the clock,
 * memory budget and URL session for reading a guide.
 */
#include "command_line/guide_options.h"

#include <algorithm>

#include "guide/loading/memory_budget.h"
#include "guide/time/guide_time_parser.h"
#include "platform/console/number_text.h"

namespace quillmoor {

namespace {

constexpr GuideOption kGuideOptions[] = {
    {"--at", "TIME", "pin the clock, e.g. \"20250101120000 +0000\"",
     "a guide time such as \"20250101120000 +0000\"", true,
     [](GuideOptions& options, std::string_view value) {
       // Parsed into a local first, so a bad value returns false and leaves an earlier good one in
       // place.
       const std::optional<Instant> at = guide::GuideTimeParser().parse(value);
       if (at) options.at = at;
       return at.has_value();
     }},
    {"--memory-budget", "SIZE",
     "the most memory a load may hold while it reads: its\n"
     "records, the text being read and the data waiting to be decompressed or\n"
     "parsed; past it the guide cannot be read. E.g. 512M or 2G (default: from\n"
     "physical memory, the cgroup limit and ulimit -v / -d)",
     "a size such as 512M or 2G", false,
     [](GuideOptions& options, std::string_view value) {
       const std::optional<uint64_t> budget = guide::parseMemorySize(value);
       if (budget) options.memoryBudget = budget;
       return budget.has_value();
     }},
    {"--no-cache", "",
     "neither read nor write the HTTP cache ($XDG_CACHE_HOME/quillmoor, or\n"
     "~/.cache/quillmoor), where http and https guides are kept between runs",
     "", false,
     [](GuideOptions& options, std::string_view) {
       options.cache = false;
       return true;
     }},
    {"--max-stale", "DURATION",
     "when the guide's server cannot be reached or fails (5xx), use the copy\n"
     "kept in the HTTP cache if it is no older than DURATION, e.g. 12h or 30d;\n"
     "0 never (default: 7d)",
     "a duration such as 12h or 30d, or 0", true,
     [](GuideOptions& options, std::string_view value) {
       const std::optional<std::chrono::seconds> maxStale = console::parseDuration(value);
       if (maxStale) options.maxStale = maxStale;
       return maxStale.has_value();
     }},
};

}  // namespace

std::span<const GuideOption> guideOptions() {
  return kGuideOptions;
}

// The match is exact and includes the dashes: "--at" is found, "at" gives null. The pointer refers
// to the static table, so callers never free it.
const GuideOption* findGuideOption(std::string_view name) {
  for (const GuideOption& option : kGuideOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::string guideOptionsUsage(size_t column) {
  std::string rows;
  for (const GuideOption& option : kGuideOptions) {
    std::string row = "  " + std::string(option.name);
    if (!option.value.empty()) row += " " + std::string(option.value);
    // At least two spaces precede the help. With column 20, "  --memory-budget SIZE" is 22
    // characters, so its help starts at 24 while its continuation lines still start at 20.
    row.resize(std::max(row.size() + 2, column), ' ');
    for (char c : option.help) {
      row.push_back(c);
      if (c == '\n') row.append(column, ' ');
    }
    rows += row + "\n";
  }
  return rows;
}

guide::GuideEnvironment guideEnvironmentFrom(const GuideOptions& options,
                                             guide::DiagnosticSink diagnostics) {
  guide::GuideEnvironment environment;
  environment.memoryBudget = options.memoryBudget;
  if (options.at) environment.clock = Clock::fixed(*options.at);
  UrlSession::Options sessionOptions;
  if (options.cache) sessionOptions.cache = UrlSession::defaultCache();
  // The age limit is part of the cache settings, so it is applied after they are chosen and has no
  // effect without a cache.
  if (sessionOptions.cache && options.maxStale) sessionOptions.cache->maxStale = *options.maxStale;
  // Copied here because the environment takes the original by move below; swapping the two would
  // hand the session a moved-from sink.
  sessionOptions.diagnostics = diagnostics;
  environment.session = UrlSession::create(std::move(sessionOptions));
  environment.diagnostics = std::move(diagnostics);
  return environment;
}

}  // namespace quillmoor
