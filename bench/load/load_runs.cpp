#include "bench/load/load_runs.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>

#include "bench/floor/child_run.h"
#include "guide/module/background_manager.h"

namespace quillmoor::bench {
namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or 0.
int64_t statusKb(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  int64_t kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      kb = std::strtoll(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kb;
}

// What a child sends back through its pipe.
struct Report {
  double seconds;
  int64_t rssAfterKb;
  int64_t rssTrimmedKb;
  int64_t baseRssKb;
  int64_t channels;
  int64_t programmes;
  char error[512];
};

void setError(Report& report, const std::string& text) {
  std::strncpy(report.error, text.c_str(), sizeof report.error - 1);
}

void load(const std::string& url, int64_t nowSeconds, Report& report) {
  guide::GuideEnvironment environment;
  environment.clock = Clock::fixed(Instant(std::chrono::seconds(nowSeconds)));
  environment.session = UrlSession::shared();
  environment.diagnostics = [](std::string_view) {};
  auto module = guide::BackgroundManager::create(environment);
  report.baseRssKb = statusKb("VmRSS");
  if (url.empty()) {
    report.rssAfterKb = report.rssTrimmedKb = report.baseRssKb;
    return;
  }

  // Empty when the guide was stored, else the load's diagnostic line.
  std::promise<std::string> ended;
  auto endedFuture = ended.get_future();
  const auto began = std::chrono::steady_clock::now();
  module->getEpg(url, scripthost::ResponseCallback(),
                 guide::GuideLoadObserver{[&ended](const guide::GuideLoadOutcome& outcome) {
                   ended.set_value(outcome.diagnosticLine().value_or(""));
                 }});
  const std::string failure = endedFuture.get();
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  report.rssAfterKb = statusKb("VmRSS");
  malloc_trim(0);
  report.rssTrimmedKb = statusKb("VmRSS");
  if (!failure.empty()) {
    setError(report, "the load failed: " + failure);
    return;
  }
  guide::GuideSnapshot snapshot = module->myDictionary();
  report.channels = static_cast<int64_t>(snapshot->size());
  for (const guide::StoreEntry& entry : snapshot->entries()) {
    const Value* programmes = entry.channel.find("programmes");
    if (programmes) report.programmes += static_cast<int64_t>(programmes->asList().size());
  }
}

void measure(const std::string& url, int64_t nowSeconds, Report& report) {
  try {
    load(url, nowSeconds, report);
  } catch (const std::exception& e) {
    setError(report, e.what());
  }
}

}  // namespace

LoadResult runLoad(const std::string& url, int64_t nowSeconds) {
  LoadResult result;
  Report report{};
  const ChildRun child =
      runInChild([&](void* into) { measure(url, nowSeconds, *static_cast<Report*>(into)); },
                 &report, sizeof report);
  if (!child.error.empty()) {
    result.error = child.error;
    return result;
  }
  result.seconds = report.seconds;
  result.peakRssKb = child.peakRssKb;
  result.rssAfterKb = report.rssAfterKb;
  result.rssTrimmedKb = report.rssTrimmedKb;
  result.baseRssKb = report.baseRssKb;
  result.channels = report.channels;
  result.programmes = report.programmes;
  result.error = report.error;
  return result;
}

}  // namespace quillmoor::bench
