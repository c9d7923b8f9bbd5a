// ScriptModule: a native module the script host offers to the script, and ModuleClass, the
// class-level answers the host reads before it makes one.
//
// A module class answers its name, its export table, its declared event names and whether it must
// be set up on the main thread; the host reads these from the ModuleClass the class registered
// (module_registry.h). The host makes one instance per host, numbers the exported methods in the
// table's order and runs each call of them on the module's own serial method queue, one call at a
// time, in arrival order. Synchronous methods run on the script's thread instead and hand their
// result straight back.
//
// An export record is made by exportMethod (method_export.h) from the declaration and the native
// method: the declaration is checked against the method's parameters at compile time, and the
// record's entry, generated from it, turns a MethodCall into a call of the method. Entries must not
// throw; an exception that escapes one is caught by the host, reported, and the call's answer
// channels are released unanswered.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/scripthost/method_call.h"

namespace quillmoor::scripthost {

class ScriptModule {
 public:
  virtual ~ScriptModule() = default;

 protected:
  ScriptModule() = default;
};

using MethodEntry = void (*)(ScriptModule& module, MethodCall& call);

// One exported method. Made by exportMethod; written out by hand only to show the host a faulty
// record.
struct ExportRecord {
  std::string_view scriptName;   // empty: the declaration's first name part
  std::string_view declaration;  // see method_declaration.h
  bool synchronous = false;
  MethodEntry entry = nullptr;
};

// What the host asks of a module class. All members are plain functions so that a ModuleClass can
// be a constant made before main runs.
struct ModuleClass {
  // The registration entry's name answer; empty tells the host to use `className`.
  std::string_view registrationName;
  // The class's own name, as written in the source.
  std::string_view className;
  std::span<const ExportRecord> (*exportTable)() = nullptr;
  // Declared event names; a class that declares any must make EventEmitterModule instances.
  std::span<const std::string_view> (*eventNames)() = nullptr;
  bool (*requiresMainThreadSetup)() = nullptr;
  // Plain construction. Runs on the main thread when requiresMainThreadSetup() answers yes, else on
  // the script's thread. May answer null (the module is then left out, and the failure reported).
  std::shared_ptr<ScriptModule> (*create)() = nullptr;

  // The name the script reaches the module by: the registration entry's answer when it gives one,
  // else the class's own name.
  std::string_view name() const { return registrationName.empty() ? className : registrationName; }
};

}  // namespace quillmoor::scripthost
