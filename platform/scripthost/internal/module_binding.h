// What the host knows of one offered module: its class, its numbered methods, its queue and, once
// made, its instance.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/scripthost/method_declaration.h"
#include "platform/scripthost/script_module.h"

namespace quillmoor::scripthost::internal {

struct MethodBinding {
  std::string scriptName;
  MethodSignature signature;
  bool synchronous = false;
  MethodEntry entry = nullptr;
};

class ModuleBinding {
 public:
  ModuleClass moduleClass;
  std::string name;
  // The module's exports in table order, then the listener methods when it declares events.
  std::vector<MethodBinding> methods;
  std::vector<std::string> eventNames;
  bool mainThreadSetup = false;
  std::shared_ptr<dispatch::SerialQueue> queue;

  // Set once, on the thread that makes the module; read from any thread.
  std::shared_ptr<ScriptModule> instance() const {
    MutexLock lock(mutex_);
    return instance_;
  }
  void setInstance(std::shared_ptr<ScriptModule> instance) {
    MutexLock lock(mutex_);
    instance_ = std::move(instance);
  }

 private:
  mutable Mutex mutex_;
  std::shared_ptr<ScriptModule> instance_ GUARDED_BY(mutex_);
};

// Reads a class's answers and export table. None, with `error` set, when a declaration cannot be
// read or two methods would share a script name.
std::shared_ptr<ModuleBinding> bindModule(const ModuleClass& moduleClass, std::string& error);

// The label of a module's method queue.
std::string methodQueueLabel(std::string_view moduleName);

}  // namespace quillmoor::scripthost::internal
