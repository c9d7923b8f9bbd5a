#include "tests/scripthost/host_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace quillmoor::scripthost::testing {

namespace {

class FileDelegate final : public ScriptHostDelegate {
 public:
  explicit FileDelegate(std::optional<std::string> location) : location_(std::move(location)) {}
  std::optional<std::string> bundleLocation() override { return location_; }

 private:
  std::optional<std::string> location_;
};

// The process id keeps test programs running side by side apart, and the counter does the same for
// runs within one program. The file name contains a space, so the default location has one too.
std::filesystem::path freshBundlePath() {
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         ("quillmoor host-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
          ".js");
}

}  // namespace

HostRun::HostRun(std::string bundleSource, HostRunOptions options)
    : options_(std::move(options)), bundlePath_(freshBundlePath()) {
  std::ofstream(bundlePath_, std::ios::binary) << bundleSource;
  std::optional<std::string> location;
  if (options_.withBundle) {
    location = options_.location ? options_.location(bundlePath_.string()) : bundlePath_.string();
  }
  FileDelegate delegate(location);
  ScriptHostOptions hostOptions;
  hostOptions.delegate = &delegate;
  hostOptions.mainThread = mainThread_;
  hostOptions.modules = options_.modules;
  hostOptions.scriptArguments = options_.scriptArguments;
  hostOptions.console = [this](ConsoleLevel level, std::string_view line) {
    std::lock_guard lock(mutex_);
    bool quiet = level == ConsoleLevel::kLog || level == ConsoleLevel::kInfo;
    (quiet ? log_ : errors_).emplace_back(line);
  };
  hostOptions.onError = [this](const ScriptError& error) {
    {
      std::lock_guard lock(mutex_);
      scriptErrors_.push_back(error);
    }
    if (options_.stopOnError) mainThread_->stop();
  };
  hostOptions.onIdle = [this] {
    {
      std::lock_guard lock(mutex_);
      wasIdle_ = true;
    }
    idle_.notify_all();
    mainThread_->stop();
  };
  hostOptions.onEnd = [this](int status) {
    std::lock_guard lock(mutex_);
    endStatus_ = status;
  };
  host_ = ScriptHost::create(std::move(hostOptions));
}

HostRun::~HostRun() {
  host_.reset();
  // The error_code form does not throw, which matters in a destructor.
  std::error_code ignored;
  std::filesystem::remove(bundlePath_, ignored);
}

bool HostRun::run() {
  return runUntil(nullptr);
}

bool HostRun::runUntil(std::function<bool()> done) {
  auto deadline = std::chrono::steady_clock::now() + options_.deadline;
  for (;;) {
    // Asked before the deadline is checked, so a condition met during the last wait still counts.
    if (done && done()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Without `done`, only the host stops the loop; with it, a short timer comes back to ask.
    bool timedOut = false;
    auto wake = done ? std::min(deadline, now + std::chrono::milliseconds(5)) : deadline;
    uint64_t timer = mainThread_->addTimer(wake, [&] {
      timedOut = true;
      mainThread_->stop();
    });
    mainThread_->run();
    // The timer's callback writes to a local of this pass, so it must not outlive the pass.
    mainThread_->cancelTimer(timer);
    // With `done`, a stop by the host only leads to asking again.
    if (!done && !timedOut) return true;
  }
}

bool HostRun::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, options_.deadline, [this] { return wasIdle_; });
}

std::vector<std::string> HostRun::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> HostRun::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::optional<int> HostRun::endStatus() const {
  std::lock_guard lock(mutex_);
  return endStatus_;
}

std::vector<ScriptError> HostRun::scriptErrors() const {
  std::lock_guard lock(mutex_);
  return scriptErrors_;
}

}  // namespace quillmoor::scripthost::testing
