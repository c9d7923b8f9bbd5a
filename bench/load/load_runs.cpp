#include "bench/load/load_runs.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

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
  // The last line a load wrote tells why it gave no answer.
  auto lastLine = std::make_shared<std::string>();
  auto lineMutex = std::make_shared<std::mutex>();
  environment.diagnostics = [lastLine, lineMutex](std::string_view line) {
    std::lock_guard lock(*lineMutex);
    lastLine->assign(line);
  };
  auto module = guide::BackgroundManager::create(environment);
  report.baseRssKb = statusKb("VmRSS");
  if (url.empty()) {
    report.rssAfterKb = report.rssTrimmedKb = report.baseRssKb;
    return;
  }

  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::vector<Value> answer;
  const auto began = std::chrono::steady_clock::now();
  module->getEpg(url, scripthost::ResponseCallback([&](std::vector<Value> a) {
                   std::lock_guard lock(mutex);
                   answer = std::move(a);
                   done = true;
                   answered.notify_one();
                 }));
  {
    std::unique_lock lock(mutex);
    // A load that ends unanswered (transfer error) only writes a line: give up after a while.
    if (!answered.wait_for(lock, std::chrono::minutes(10), [&] { return done; })) {
      std::lock_guard lineLock(*lineMutex);
      setError(report, "no answer; last line: " + *lastLine);
      return;
    }
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  report.rssAfterKb = statusKb("VmRSS");
  malloc_trim(0);
  report.rssTrimmedKb = statusKb("VmRSS");
  if (answer.size() != 1 || answer[0] != Value::boolean(true)) {
    std::lock_guard lineLock(*lineMutex);
    setError(report, "the load failed: " + *lastLine);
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
