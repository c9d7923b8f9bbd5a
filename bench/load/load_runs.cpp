/*
 * Measures one guide load at a time, each in a fresh process, so that no load inherits the memory
 * or warmed code of the one before. runLoad forks a child that calls the loader directly, fills a
 * Report and sends it back. runTool starts the quillmoor-guide program instead and times it from
 * before the fork until it has been reaped, taking the channel count from its standard output.
 * Failures they detect come back in the result's error, which a caller has to look at before using
 * the figures.
 */
#include "bench/load/load_runs.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <stdexcept>

#include "bench/common/child_run.h"
#include "guide/module/background_manager.h"
#include "guide/progress/load_progress_line.h"
#include "platform/net/url.h"

namespace quillmoor::bench {
namespace {

// "yyyyMMddHHmmss +0000" for a Unix time.
std::string guideTimeText(int64_t seconds) {
  // The time is broken down in UTC, which is why the offset can be a literal: 86400 gives
  // "19700102000000 +0000".
  const time_t t = static_cast<time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
  return text;
}

// What a child sends back through its pipe.
struct Report {
  // Plain numbers and a fixed array, because the bytes cross from one process to another; a
  // std::string would hold a pointer into the child's memory. runLoad starts from a zeroed Report,
  // so an empty error means success.
  double seconds;
  int64_t rssAfterKb;
  int64_t rssTrimmedKb;
  int64_t baseRssKb;
  int64_t channels;
  int64_t programmes;
  char error[512];
};

// Loads a guide of one programme, written to a temporary file: what a process that has loaded a
// guide holds from then on (the loader's code paged in, its threads started), whatever it loads
// next. Its channel's id and name are not ASCII, as most guides' are not, so that the Unicode
// library's normalisation and case mapping are paged in too (1.3 MB of its code and tables,
// which a guide of ASCII names never reaches).
void warmUp(guide::BackgroundManager& module) {
  char path[] = "/tmp/quillmoor-bench-warm-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot make the warm-up guide's file");
  const std::string guide =
      "<tv><channel id=\"\u00e9.a\"><display-name>\u00c9 \u0414</display-name></channel>"
      "<programme start=\"20990101000000 +0000\" stop=\"20990101010000 +0000\" "
      "channel=\"\u00e9.a\"><title>T</title></programme></tv>\n";
  // A short write counts as a failure too. The throw waits until the file is closed and unlinked,
  // so that a failed warm-up leaves nothing in /tmp.
  const bool written =
      ::write(fd, guide.data(), guide.size()) == static_cast<ssize_t>(guide.size());
  ::close(fd);
  // The load reports its end through the observer. Waiting for it keeps the promise alive until it
  // is set and the file in place until it has been read.
  std::promise<void> ended;
  guide::GuideLoadObserver observer;
  observer.ended = [&ended](const guide::GuideLoadOutcome&) { ended.set_value(); };
  if (written) {
    module.getEpg(fileUrlFromPath(path), scripthost::ResponseCallback(), std::move(observer));
    ended.get_future().get();
  }
  ::unlink(path);
  if (!written) throw std::runtime_error("cannot write the warm-up guide");
  // Hands freed heap back to the system, so that the base figure read next does not include the
  // warm-up's leftovers.
  malloc_trim(0);
}

void load(const std::string& url, int64_t nowSeconds, int parsers, bool progressLine, bool warm,
          Report& report) {
  guide::GuideEnvironment environment;
  // A fixed clock makes the load see the same now on whatever day the benchmark runs.
  environment.clock = Clock::fixed(Instant(std::chrono::seconds(nowSeconds)));
  environment.session = UrlSession::shared();
  environment.diagnostics = [](std::string_view) {};
  environment.parsers = parsers;
  auto module = guide::BackgroundManager::create(environment);
  if (warm && !url.empty()) warmUp(*module);
  report.baseRssKb = ownStatusKb("VmRSS");
  // An empty URL measures the process with a module but no guide; seconds and counts stay zero.
  if (url.empty()) {
    report.rssAfterKb = report.rssTrimmedKb = report.baseRssKb;
    return;
  }

  // Empty when the guide was stored, else the load's diagnostic line.
  std::promise<std::string> ended;
  auto endedFuture = ended.get_future();
  std::shared_ptr<guide::LoadProgressLine> line;
  // The progress line is really drawn, but into /dev/null, so its cost is measured without output.
  // If that cannot be opened, line stays null and the load runs without one.
  std::FILE* nowhere = progressLine ? std::fopen("/dev/null", "w") : nullptr;
  if (nowhere) line = std::make_shared<guide::LoadProgressLine>(nowhere, true);
  const auto began = std::chrono::steady_clock::now();
  guide::GuideLoadObserver observer = line ? line->observe() : guide::GuideLoadObserver{};
  int64_t kept = 0;
  // Set after observe(), so this callback is the one that stands for ended. kept is written before
  // set_value, and the get() below waits for that, so the value can be read there without a lock.
  observer.ended = [&ended, &kept](const guide::GuideLoadOutcome& outcome) {
    kept = static_cast<int64_t>(outcome.figures.programmesKept);
    ended.set_value(outcome.diagnosticLine().value_or(""));
  };
  module->getEpg(url, scripthost::ResponseCallback(), std::move(observer));
  const std::string failure = endedFuture.get();
  // Taken before the memory figures, so that reading them and trimming the heap do not count as
  // load time.
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Read before and after the trim: the difference is freed memory the allocator was still
  // holding.
  report.rssAfterKb = ownStatusKb("VmRSS");
  malloc_trim(0);
  report.rssTrimmedKb = ownStatusKb("VmRSS");
  if (!failure.empty()) {
    setReportError(report.error, "the load failed: " + failure);
    return;
  }
  report.channels = static_cast<int64_t>(module->myDictionary()->size());
  // From the load's figures: reading the entries' maps would make them.
  report.programmes = kept;
}

void measure(const std::string& url, int64_t nowSeconds, int parsers, bool progressLine, bool warm,
             Report& report) {
  // An exception becomes text in the Report, the child's way to tell the parent what went wrong.
  try {
    load(url, nowSeconds, parsers, progressLine, warm, report);
  } catch (const std::exception& e) {
    setReportError(report.error, e.what());
  }
}

}  // namespace

LoadResult runLoad(const std::string& url, int64_t nowSeconds, int parsers, bool progressLine,
                   bool warm) {
  LoadResult result;
  Report report{};
  const ChildRun child = runInChild<Report>(
      report, [&](Report& into) { measure(url, nowSeconds, parsers, progressLine, warm, into); });
  // The child itself failed, so its Report is not used. A load that failed inside a child that
  // ended well arrives in report.error instead, along with the figures taken so far.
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

LoadResult runTool(const std::string& url, int64_t nowSeconds,
                   const std::vector<std::string>& options, const std::vector<std::string>& command,
                   std::string* output) {
  LoadResult result;
  char self[4096];
  // readlink adds no terminator, so the length it returns is what bounds the string.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    result.error = "cannot find this program's folder";
    return result;
  }
  std::string tool(self, static_cast<size_t>(n));
  // The tool must lie beside this program: /build/quillmoor-bench-cache leads to
  // /build/quillmoor-guide.
  tool = tool.substr(0, tool.rfind('/') + 1) + "quillmoor-guide";
  const std::string at = guideTimeText(nowSeconds);
  std::vector<std::string> words{tool, "--at", at};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(url);
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  // These pointers lead into words, which must not change from here until execv.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) {
    result.error = "cannot make a pipe";
    return result;
  }
  std::fflush(nullptr);
  const auto began = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 2);
    ::execv(tool.c_str(), argv.data());
    // _exit skips the exit handlers copied from the parent. 127 then reaches the parent as a
    // failed status.
    _exit(127);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[4096];
  // Reads to the end before waiting; a tool blocked on a full pipe would never exit. The end comes
  // only because the parent has closed its own write end.
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  // wait4 also returns this one child's resource usage, where ru_maxrss is in KiB on Linux.
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  result.peakRssKb = usage.ru_maxrss;
  // The message shows the raw wait status, so an exit code of 127 reads as 32512 (127 x 256).
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.error = tool + " failed (status " + std::to_string(status) + ")";
    return result;
  }
  if (output) *output = answer;
  // Its answer is the channel count and a line of diagnostics before it.
  const size_t lastLine = answer.find_last_of('\n', answer.size() - 2);
  // Searching from size - 2 skips the final newline. For "note\n200\n", nine bytes, the search
  // starts at 7 and finds the newline at 4, so the number is read from 5 and gives 200. With a
  // command other than count, channels has no meaning.
  result.channels = std::strtoll(
      answer.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1), nullptr, 10);
  return result;
}

}  // namespace quillmoor::bench
