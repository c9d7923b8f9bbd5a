// How BackgroundManager presents itself to the script host: its registration at program load, its
// name answers, its export table with the thin entries, its declared event and its set-up thread.

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "guide/module/background_manager.h"
#include "platform/foundation/mutex.h"
#include "platform/scripthost/module_registry.h"

namespace quillmoor::guide {

std::shared_ptr<BackgroundManager> BackgroundManager::createWithoutEventObservation(
    GuideEnvironment environment) {
  return std::shared_ptr<BackgroundManager>(
      new BackgroundManager(std::move(environment), scripthost::EventObservation::kDisabled));
}

BackgroundManager::BackgroundManager(GuideEnvironment environment,
                                     scripthost::EventObservation observation)
    : BackgroundManager(std::move(environment)) {
  if (observation == scripthost::EventObservation::kDisabled) disableEventObservation();
}

namespace {

using scripthost::ExportRecord;
using scripthost::MethodCall;
using scripthost::ScriptModule;

BackgroundManager& self(ScriptModule& module) {
  return static_cast<BackgroundManager&>(module);
}

// A null text from the script becomes the empty string for these three.
void getEpgEntry(ScriptModule& module, MethodCall& call) {
  self(module).getEpg(call.text(0).value_or(""), call.callback(1));
}
void getCountEntry(ScriptModule& module, MethodCall& call) {
  self(module).getCount(call.callback(0));
}
void getCountPromiseEntry(ScriptModule& module, MethodCall& call) {
  self(module).getCountPromise(call.resolve(0), call.reject(1));
}
void getCurrentEPGByIdEntry(ScriptModule& module, MethodCall& call) {
  self(module).getCurrentEPGById(call.text(0).value_or(""), call.resolve(1), call.reject(2));
}
void getEPGListWithPagingEntry(ScriptModule& module, MethodCall& call) {
  self(module).getEPGListWithPaging(call.integer(0), call.resolve(1), call.reject(2));
}
// The search text goes on as it came: absent stays absent.
void getEpgListWithSearchEntry(ScriptModule& module, MethodCall& call) {
  self(module).getEpgListWithSearch(call.text(0), call.resolve(1), call.reject(2));
}
void getEpgWithIdEntry(ScriptModule& module, MethodCall& call) {
  self(module).getEpgWithId(call.text(0).value_or(""), call.resolve(1), call.reject(2));
}

constexpr ExportRecord kExports[] = {
    {"", "getEpg:(Text *)_url callback:(ResponseCallback)callback", false, &getEpgEntry},
    {"", "getCount:(ResponseCallback)callback", false, &getCountEntry},
    {"", "getCountPromise:(PromiseResolve)resolve reject:(PromiseReject)reject", false,
     &getCountPromiseEntry},
    {"",
     "getCurrentEPGById:(Text *)epgId resolve:(PromiseResolve)resolve "
     "reject:(PromiseReject)reject",
     false, &getCurrentEPGByIdEntry},
    // The page number is declared as a pointer to an integer; the host delivers the value.
    {"",
     "getEPGListWithPaging:(Integer *)paging resolve:(PromiseResolve)resolve "
     "reject:(PromiseReject)reject",
     false, &getEPGListWithPagingEntry},
    {"",
     "getEpgListWithSearch:(Text *)text resolve:(PromiseResolve)resolve "
     "reject:(PromiseReject)reject",
     false, &getEpgListWithSearchEntry},
    {"", "getEpgWithId:(Text *)epgId resolve:(PromiseResolve)resolve reject:(PromiseReject)reject",
     false, &getEpgWithIdEntry},
};

constexpr std::array<std::string_view, 1> kEvents{BackgroundManager::kEventName};

Mutex gRegisteredSinkMutex;
DiagnosticSink gRegisteredSink GUARDED_BY(gRegisteredSinkMutex);  // empty: standard output
std::optional<uint64_t> gRegisteredBudget GUARDED_BY(gRegisteredSinkMutex);

std::shared_ptr<BackgroundManager> createRegistered() {
  GuideEnvironment environment;
  {
    MutexLock lock(gRegisteredSinkMutex);
    if (gRegisteredSink) environment.diagnostics = gRegisteredSink;
    environment.memoryBudget = gRegisteredBudget;
  }
  return BackgroundManager::create(std::move(environment));
}

const scripthost::ModuleRegistration kRegistration(scripthost::ModuleClass{
    // Empty: the host takes the class's own name.
    .registrationName = "",
    .className = "BackgroundManager",
    .moduleName = []() -> std::string_view { return BackgroundManager::kModuleName; },
    .exportTable = []() -> std::span<const ExportRecord> { return kExports; },
    .eventNames = []() -> std::span<const std::string_view> { return kEvents; },
    .requiresMainThreadSetup = []() { return true; },
    .create = []() -> std::shared_ptr<ScriptModule> { return createRegistered(); },
});

}  // namespace

void setRegisteredModuleDiagnostics(DiagnosticSink sink) {
  MutexLock lock(gRegisteredSinkMutex);
  gRegisteredSink = std::move(sink);
}

void setRegisteredModuleMemoryBudget(uint64_t bytes) {
  MutexLock lock(gRegisteredSinkMutex);
  gRegisteredBudget = bytes;
}

}  // namespace quillmoor::guide

QUILLMOOR_MODULE_ANCHOR(BackgroundManager);
