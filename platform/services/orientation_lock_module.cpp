// The orientation lock's script module: its registration at program load and its two methods.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/scripthost/module_registry.h"
#include "platform/services/orientation_lock.h"

namespace quillmoor::services {

namespace {

using scripthost::ExportRecord;
using scripthost::MethodCall;
using scripthost::ScriptModule;

// Holds nothing: the mask is the process's, not the module's.
class OrientationLockModule final : public ScriptModule {};

void setAllowedOrientations(ScriptModule&, MethodCall& call) {
  const int64_t mask = call.integer(0);
  if (!OrientationLock::isValid(mask)) {
    call.reject(2)("E_ORIENTATION_MASK",
                   "an orientation mask holds at least one of 2, 4, 8, 16 and no other bit, not " +
                       std::to_string(mask));
    return;
  }
  OrientationLock::set(static_cast<uikit::OrientationMask>(mask));
  call.resolve(1)(Value::integer(mask));
}

void allowedOrientations(ScriptModule&, MethodCall& call) {
  call.resolve(0)(Value::integer(OrientationLock::mask()));
}

constexpr ExportRecord kExports[] = {
    {"",
     "setAllowedOrientations:(Integer *)mask resolve:(PromiseResolve)resolve "
     "reject:(PromiseReject)reject",
     false, &setAllowedOrientations},
    {"", "allowedOrientations:(PromiseResolve)resolve reject:(PromiseReject)reject", false,
     &allowedOrientations},
};

const scripthost::ModuleRegistration kRegistration(scripthost::ModuleClass{
    .registrationName = "",
    .className = "OrientationLock",
    .moduleName = []() -> std::string_view { return "OrientationLock"; },
    .exportTable = []() -> std::span<const ExportRecord> { return kExports; },
    .eventNames = []() -> std::span<const std::string_view> { return {}; },
    .requiresMainThreadSetup = []() { return false; },
    .create = []() -> std::shared_ptr<ScriptModule> {
      return std::make_shared<OrientationLockModule>();
    },
});

}  // namespace

}  // namespace quillmoor::services

QUILLMOOR_MODULE_ANCHOR(OrientationLock);
