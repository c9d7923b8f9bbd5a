#include "guide/progress/load_progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "platform/foundation/diagnostic_line.h"

namespace quillmoor::guide {

namespace {

constexpr uint64_t kUnknownTotal = std::numeric_limits<uint64_t>::max();
// The rate is worked out over about the last second.
constexpr std::chrono::seconds kRateWindow{1};
// Takes the line away: back to its start, then erase to the end of the line.
constexpr std::string_view kErase = "\r\x1b[K";

std::string bytesText(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  size_t unit = 0;
  while (bytes >= 1000 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

// The width of the terminal on `stream`, or none when it does not say.
size_t columnsOf(std::FILE* stream) {
  struct winsize size {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

std::string loadProgressText(const LoadProgress& progress, double bytesPerSecond) {
  std::string text = "guide: " + bytesText(static_cast<double>(progress.bytesReceived));
  if (progress.totalBytes) {
    text += " of " + bytesText(static_cast<double>(*progress.totalBytes));
    if (*progress.totalBytes > 0) {
      // A server may send more than it declared; the share stops at the whole.
      const uint64_t percent =
          std::min<uint64_t>(100, progress.bytesReceived * 100 / *progress.totalBytes);
      text += " (" + std::to_string(percent) + "%)";
    }
  }
  text += ", " + bytesText(std::max(0.0, bytesPerSecond)) + "/s, " +
          thousands(progress.programmesRead) +
          (progress.programmesRead == 1 ? " programme read" : " programmes read");
  return text;
}

// One watched load: written by its transfer thread, read by the line's thread. Each figure is
// read on its own (relaxed): a line that mixes two neighbouring chunks' figures is still true
// enough for a person.
struct LoadProgressLine::Load {
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> total{kUnknownTotal};
  std::atomic<uint64_t> programmes{0};
  const Clock::time_point started = Clock::now();
};

std::shared_ptr<LoadProgressLine> LoadProgressLine::onStandardError() {
  return std::make_shared<LoadProgressLine>(stderr, ::isatty(STDERR_FILENO) == 1);
}

LoadProgressLine::LoadProgressLine(std::FILE* stream, bool terminal)
    : stream_(stream), terminal_(terminal) {}

LoadProgressLine::~LoadProgressLine() {
  std::thread thread;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    thread.swap(thread_);
  }
  wake_.signalAll();
  if (thread.joinable()) thread.join();
}

GuideLoadObserver LoadProgressLine::observe() {
  GuideLoadObserver observer;
  if (!terminal_) return observer;
  auto load = std::make_shared<Load>();
  {
    MutexLock lock(mutex_);
    loads_.push_back(load);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.signalAll();
  observer.progress = [load](const LoadProgress& progress) {
    load->bytes.store(progress.bytesReceived, std::memory_order_relaxed);
    load->total.store(progress.totalBytes.value_or(kUnknownTotal), std::memory_order_relaxed);
    load->programmes.store(progress.programmesRead, std::memory_order_relaxed);
  };
  observer.beforeEnd = [line = shared_from_this(), load] { line->ended(load); };
  return observer;
}

std::function<void(std::string_view)> LoadProgressLine::diagnostics() {
  if (!terminal_) {
    return [stream = stream_](std::string_view line) { writeDiagnosticLine(stream, line); };
  }
  return [line = shared_from_this()](std::string_view text) {
    MutexLock lock(line->mutex_);
    line->clear();
    writeDiagnosticLine(line->stream_, text);
  };
}

void LoadProgressLine::ended(const std::shared_ptr<Load>& load) {
  MutexLock lock(mutex_);
  std::erase(loads_, load);
  if (sampled_ == load.get()) {
    sampled_ = nullptr;
    samples_.clear();
  }
  clear();
}

void LoadProgressLine::run() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    if (loads_.empty()) {
      wake_.wait(mutex_);
      continue;
    }
    draw();
    const auto next = CondVar::Clock::now() + kInterval;
    while (!stopping_ && wake_.waitUntil(mutex_, next)) {
    }
  }
  clear();
}

void LoadProgressLine::draw() {
  const Load& load = *loads_.back();
  const Clock::time_point now = Clock::now();
  const uint64_t bytes = load.bytes.load(std::memory_order_relaxed);
  if (sampled_ != &load) {
    samples_.clear();
    sampled_ = &load;
    samples_.emplace_back(load.started, 0);
  }
  samples_.emplace_back(now, bytes);
  while (samples_.size() > 2 && now - samples_[1].first >= kRateWindow) samples_.pop_front();
  if (now - load.started < kDelay) return;

  const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
  const double rate =
      seconds > 0 ? static_cast<double>(bytes - samples_.front().second) / seconds : 0;
  LoadProgress progress{bytes, std::nullopt, load.programmes.load(std::memory_order_relaxed)};
  if (uint64_t total = load.total.load(std::memory_order_relaxed); total != kUnknownTotal) {
    progress.totalBytes = total;
  }
  std::string text = loadProgressText(progress, rate);
  // A line longer than the terminal would wrap, and only its last row would be rewritten.
  if (size_t columns = columnsOf(stream_); columns > 1 && text.size() >= columns) {
    text.resize(columns - 1);
  }
  if (shown_ && text == text_) return;
  std::string out(kErase);
  out += text;
  write(out);
  text_ = std::move(text);
  shown_ = true;
}

void LoadProgressLine::clear() {
  if (!shown_) return;
  write(kErase);
  shown_ = false;
  text_.clear();
}

void LoadProgressLine::write(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream_);
  std::fflush(stream_);
}

}  // namespace quillmoor::guide
