// A module in a static library of its own that nothing refers to: only the anchor's link option
// can bring its registration into a program.

#include "platform/scripthost/module_registry.h"

namespace {

class LinkedProbe final : public quillmoor::scripthost::ScriptModule {};

const quillmoor::scripthost::ModuleRegistration kRegistration(quillmoor::scripthost::ModuleClass{
    .registrationName = "",
    .className = "LinkedProbe",
    .exportTable = nullptr,
    .eventNames = nullptr,
    .requiresMainThreadSetup = [] { return false; },
    .create = []() -> std::shared_ptr<quillmoor::scripthost::ScriptModule> {
      return std::make_shared<LinkedProbe>();
    },
});

}  // namespace

QUILLMOOR_MODULE_ANCHOR(LinkedProbe);
