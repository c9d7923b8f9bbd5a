/*
 * Turns a module class into the record the host works from: its exports parsed into named methods,
 * its event names and a serial queue of its own. bindModule drives the work and addMethods appends
 * one export table at a time to the same method list. The first failure sets the error text and
 * gives up the whole binding, so a half-filled one is not returned.
 */
#include "platform/scripthost/internal/module_binding.h"

#include "platform/scripthost/event_emitter_module.h"

namespace quillmoor::scripthost::internal {

namespace {

bool addMethods(ModuleBinding& binding, std::span<const ExportRecord> records, std::string& error) {
  for (const ExportRecord& record : records) {
    DeclarationResult parsed = parseDeclaration(record.declaration);
    if (!parsed.signature) {
      error = "cannot read the declaration \"" + std::string(record.declaration) +
              "\": " + parsed.error;
      return false;
    }
    if (!record.entry) {
      error = "the export \"" + std::string(record.declaration) + "\" has no entry";
      return false;
    }
    // Compared with each method bound so far, whichever table it came from, so a module that
    // declares events and also exports a method under a listener method's name is refused.
    std::string name = scriptNameFor(record.scriptName, *parsed.signature);
    for (const MethodBinding& known : binding.methods) {
      if (known.scriptName == name) {
        error = "two methods are named \"" + name + "\"";
        return false;
      }
    }
    binding.methods.push_back(MethodBinding{std::move(name), std::move(*parsed.signature),
                                            record.synchronous, record.entry});
  }
  return true;
}

}  // namespace

std::shared_ptr<ModuleBinding> bindModule(const ModuleClass& moduleClass, std::string& error) {
  auto binding = std::make_shared<ModuleBinding>();
  binding->moduleClass = moduleClass;
  binding->name = std::string(moduleClass.name());
  if (binding->name.empty()) {
    error = "a module class has no name";
    return nullptr;
  }
  if (!moduleClass.create) {
    error = "no way to make the module";
    return nullptr;
  }
  if (moduleClass.exportTable && !addMethods(*binding, moduleClass.exportTable(), error)) {
    return nullptr;
  }
  if (moduleClass.eventNames) {
    for (std::string_view event : moduleClass.eventNames()) binding->eventNames.emplace_back(event);
  }
  // Runs after the module's own table, so that those methods keep their positions and the listener
  // methods follow them.
  if (!binding->eventNames.empty() &&
      !addMethods(*binding, EventEmitterModule::listenerExports(), error)) {
    return nullptr;
  }
  // A class that gives no answer counts as not needing the main thread.
  binding->mainThreadSetup =
      moduleClass.requiresMainThreadSetup && moduleClass.requiresMainThreadSetup();
  binding->queue = dispatch::SerialQueue::create(methodQueueLabel(binding->name));
  return binding;
}

std::string methodQueueLabel(std::string_view moduleName) {
  return "com.quillmoor.module." + std::string(moduleName);
}

}  // namespace quillmoor::scripthost::internal
