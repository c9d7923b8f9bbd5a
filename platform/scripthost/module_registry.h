// ModuleRegistry: the process-wide list of module classes the script host offers to the script.
//
// Module classes join it at program load, before main runs, through a ModuleRegistration object
// at namespace scope in the module's own source file. A static library only lends the linker the
// object files something refers to, so that file also defines an anchor symbol
// (QUILLMOOR_MODULE_ANCHOR) which the module's library names in its link options
// (quillmoor_keep_module in CMake): every program that links the library then gets the
// registration, even though nothing calls into that file.
//
// Thread safety: every member takes the registry's lock; any thread may use it at any time,
// including during static initialisation (the registry is made on first use).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/scripthost/script_module.h"

namespace quillmoor::scripthost {

class ModuleRegistry {
 public:
  static ModuleRegistry& shared();

  // Adds a class. A class whose module name is already registered is refused (false), with a
  // line on standard error: nothing registers a module twice.
  bool add(const ModuleClass& moduleClass);
  // Every registered class, in order of registration.
  std::vector<ModuleClass> classes() const;
  // The class registered under a module name, or none.
  std::optional<ModuleClass> find(std::string_view moduleName) const;

 private:
  mutable Mutex mutex_;
  std::vector<ModuleClass> classes_ GUARDED_BY(mutex_);
};

// Registers a module class when constructed. Define one at namespace scope in the module's source.
class ModuleRegistration {
 public:
  explicit ModuleRegistration(const ModuleClass& moduleClass) {
    ModuleRegistry::shared().add(moduleClass);
  }
};

}  // namespace quillmoor::scripthost

// Defines the symbol quillmoor_module_anchor_<Name> that quillmoor_keep_module(<target> <Name>)
// makes every program linking <target> pull in. Use once, at global scope, in the file that holds
// the module's ModuleRegistration.
#define QUILLMOOR_MODULE_ANCHOR(Name) \
  extern "C" [[gnu::used]] const char quillmoor_module_anchor_##Name = 0
