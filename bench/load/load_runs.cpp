#include "bench/load/load_runs.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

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

[[noreturn]] void childMain(const std::string& url, int64_t nowSeconds, int pipeOut) {
  Report report{};
  try {
    load(url, nowSeconds, report);
  } catch (const std::exception& e) {
    setError(report, e.what());
  }
  const ssize_t written = ::write(pipeOut, &report, sizeof report);
  // No destructors: the guide's threads and memory go with the process.
  _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
}

}  // namespace

LoadResult runLoad(const std::string& url, int64_t nowSeconds) {
  LoadResult result;
  int fds[2];
  if (::pipe(fds) != 0) {
    result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    result.error = std::string("cannot fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (child == 0) {
    ::close(fds[0]);
    childMain(url, nowSeconds, fds[1]);
  }
  ::close(fds[1]);
  Report report{};
  size_t got = 0;
  while (got < sizeof report) {
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&report) + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (got != sizeof report) {
    result.error = "the measuring process ended without a report";
    return result;
  }
  result.seconds = report.seconds;
  result.peakRssKb = usage.ru_maxrss;
  result.rssAfterKb = report.rssAfterKb;
  result.rssTrimmedKb = report.rssTrimmedKb;
  result.baseRssKb = report.baseRssKb;
  result.channels = report.channels;
  result.programmes = report.programmes;
  result.error = report.error;
  return result;
}

}  // namespace quillmoor::bench
