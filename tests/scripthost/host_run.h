// HostRun: one script host run for a test, with the test's thread as the main thread.
//
// The bundle is written to a file of its own; console lines and script errors are collected.
// run() serves the main thread until the host runs out of work (or, with stopOnError, until the
// first script error), failing the test if that takes longer than the deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/run_loop.h"
#include "platform/scripthost/script_host.h"

namespace quillmoor::scripthost::testing {

struct HostRunOptions {
  std::vector<ModuleClass> modules;
  std::vector<std::string> scriptArguments;
  bool stopOnError = false;
  bool withBundle = true;
  // What the delegate answers for the bundle's file (default: its path as it is).
  std::function<std::string(const std::string& path)> location;
  std::chrono::seconds deadline{30};
};

class HostRun {
 public:
  explicit HostRun(std::string bundleSource, HostRunOptions options = {});
  ~HostRun();

  // Serves the main thread until the host is idle (or the first error, with stopOnError).
  // Answers false when the deadline passed first.
  bool run();
  // As run(), but also stops as soon as `done` answers true (asked every few milliseconds).
  bool runUntil(std::function<bool()> done);
  // Waits, without serving the main thread, until the host has run out of work once. Answers
  // false when the deadline passed first.
  bool waitUntilIdle();

  ScriptHost& host() { return *host_; }
  std::shared_ptr<ScriptHost> sharedHost() { return host_; }
  const std::shared_ptr<RunLoop>& mainThread() const { return mainThread_; }
  void releaseHost() { host_.reset(); }

  std::vector<std::string> log() const;     // console lines at log and info level
  std::vector<std::string> errors() const;  // console lines at warn and error level
  std::vector<ScriptError> scriptErrors() const;
  std::optional<int> endStatus() const;  // what the script gave endRun, if it called it
  std::string bundlePath() const { return bundlePath_.string(); }

 private:
  HostRunOptions options_;
  std::filesystem::path bundlePath_;
  std::shared_ptr<RunLoop> mainThread_ = std::make_shared<RunLoop>();
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool wasIdle_ = false;
  std::vector<std::string> log_;
  std::vector<std::string> errors_;
  std::vector<ScriptError> scriptErrors_;
  std::optional<int> endStatus_;
  std::shared_ptr<ScriptHost> host_;
};

}  // namespace quillmoor::scripthost::testing
