// HostCore: the script thread, its run loop and the offered modules; what ScriptHost wraps.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/scripthost/internal/module_binding.h"
#include "platform/dispatch/run_loop.h"
#include "platform/scripthost/script_host.h"

namespace quillmoor::scripthost::internal {

class JsRuntime;

class HostCore : public std::enable_shared_from_this<HostCore> {
 public:
  // Reads the modules, asks for the bundle's location and starts the script thread.
  static std::shared_ptr<HostCore> start(ScriptHostOptions options);
  ~HostCore();  // stops the script thread; REQUIRES: not on it

  // Runs `work` on the script thread with the runtime, after the work already queued.
  void post(std::function<void(JsRuntime&)> work);
  // As post(), and waits for it. False when the host stopped first.
  bool wait(std::function<void(JsRuntime&)> work);

  const std::vector<std::shared_ptr<ModuleBinding>>& modules() const { return modules_; }
  const std::shared_ptr<RunLoop>& loop() const { return loop_; }
  const std::shared_ptr<Executor>& mainThread() const { return mainThread_; }

 private:
  explicit HostCore(std::shared_ptr<Executor> mainThread) : mainThread_(std::move(mainThread)) {}
  void makeModule(ModuleBinding& module);
  void makeMainThreadModules();

  std::shared_ptr<Executor> mainThread_;
  std::vector<std::shared_ptr<ModuleBinding>> modules_;
  std::shared_ptr<RunLoop> loop_ = std::make_shared<RunLoop>();
  std::thread thread_;
};

}  // namespace quillmoor::scripthost::internal
