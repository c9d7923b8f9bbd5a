// The orientation lock's script module: its registration at program load and its two methods.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/scripthost/method_export.h"
#include "platform/scripthost/module_registry.h"
#include "platform/services/orientation_lock.h"

namespace quillmoor::services {

namespace {

using scripthost::exportMethod;
using scripthost::ExportRecord;
using scripthost::ScriptModule;

// Holds nothing: the mask is the process's, not the module's.
class OrientationLockModule final : public ScriptModule {};

// The full 64-bit number is checked before the cast, so a large number cannot be cut down to a
// mask that looks valid. The early return keeps a rejected promise from being resolved as well.
// Success answers with the number just stored, not a fresh read, so a set from another thread in
// between does not show in it.
void setAllowedOrientations(OrientationLockModule&, int64_t mask,
                            scripthost::PromiseResolve resolve, scripthost::PromiseReject reject) {
  if (!OrientationLock::isValid(mask)) {
    reject("E_ORIENTATION_MASK",
           "an orientation mask holds at least one of 2, 4, 8, 16 and no other bit, not " +
               std::to_string(mask));
    return;
  }
  OrientationLock::set(static_cast<uikit::OrientationMask>(mask));
  resolve(Value::integer(mask));
}

// Reading cannot fail, so the reject channel goes unnamed, but it must stay in the signature,
// which is checked against the declaration at compile time.
void allowedOrientations(OrientationLockModule&, scripthost::PromiseResolve resolve,
                         scripthost::PromiseReject) {
  resolve(Value::integer(OrientationLock::mask()));
}

// The order here is the order in which the host numbers the methods. The table has static storage,
// so the span handed out below stays valid.
constexpr ExportRecord kExports[] = {
    exportMethod<"setAllowedOrientations:(Integer *)mask resolve:(PromiseResolve)resolve "
                 "reject:(PromiseReject)reject",
                 &setAllowedOrientations>(),
    exportMethod<"allowedOrientations:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &allowedOrientations>(),
};

// With the registration name empty, name() falls back to `className`, which is what the script
// sees.
const scripthost::ModuleRegistration kRegistration(scripthost::ModuleClass{
    .registrationName = "",
    .className = "OrientationLock",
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
