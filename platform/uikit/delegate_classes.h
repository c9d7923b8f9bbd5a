// DelegateClasses: the process-wide list of application delegate classes, by name, from which the
// application loop makes its delegate (UIApplicationMain's delegate class name).
//
// A class joins at program load, before main runs, through a DelegateClassRegistration at namespace
// scope in its own source file. As with script modules (platform/scripthost/module_registry.h), a
// static library only lends the linker the object files something refers to, so that file also
// holds QUILLMOOR_DELEGATE_CLASS_ANCHOR(Name) and the library names it in CMake with
// quillmoor_keep_delegate_class(TARGET Name).
//
// Thread safety: every member takes the list's lock; usable during static initialisation.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/uikit/app_events.h"

namespace quillmoor::uikit {

class DelegateClasses {
 public:
  using Make = std::function<std::shared_ptr<AppEvents>()>;

  // Adds a class; a name already taken is refused (false, with a line on standard error).
  static bool add(std::string name, Make make);
  // The maker of the class `name`, or an empty function.
  static Make find(std::string_view name);
};

class DelegateClassRegistration {
 public:
  DelegateClassRegistration(std::string name, DelegateClasses::Make make) {
    DelegateClasses::add(std::move(name), std::move(make));
  }
};

}  // namespace quillmoor::uikit

#define QUILLMOOR_DELEGATE_CLASS_ANCHOR(Name) \
  extern "C" [[gnu::used]] const char quillmoor_delegate_class_anchor_##Name = 0
