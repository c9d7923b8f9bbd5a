/*
 * Keeps the module classes in one list behind one lock, in the order they were added, and hands
 * out copies so that callers work on them without holding the lock.
 */
#include "platform/scripthost/module_registry.h"

#include <cstdio>
#include <string>

namespace quillmoor::scripthost {

// The registry is never deleted, so it can still be used while other static objects are being
// destroyed.
ModuleRegistry& ModuleRegistry::shared() {
  // Made on first use, so registrations running before main find it whatever the file order.
  static ModuleRegistry* registry = new ModuleRegistry();
  return *registry;
}

bool ModuleRegistry::add(const ModuleClass& moduleClass) {
  MutexLock lock(mutex_);
  // The search and the insertion share one lock, so two threads adding the same name cannot both
  // succeed.
  for (const ModuleClass& known : classes_) {
    if (known.name() == moduleClass.name()) {
      std::string line = "ModuleRegistry: a module named \"" + std::string(moduleClass.name()) +
                         "\" is already registered; the second one is ignored\n";
      std::fputs(line.c_str(), stderr);
      return false;
    }
  }
  classes_.push_back(moduleClass);
  return true;
}

std::vector<ModuleClass> ModuleRegistry::classes() const {
  MutexLock lock(mutex_);
  return classes_;
}

std::optional<ModuleClass> ModuleRegistry::find(std::string_view moduleName) const {
  MutexLock lock(mutex_);
  for (const ModuleClass& known : classes_) {
    if (known.name() == moduleName) return known;
  }
  return std::nullopt;
}

}  // namespace quillmoor::scripthost
