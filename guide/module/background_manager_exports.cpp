// How BackgroundManager presents itself to the script host: its registration at program load, its
// name, its export table, its declared event and its set-up thread.

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "guide/module/background_manager.h"
#include "platform/base/mutex.h"
#include "platform/scripthost/method_export.h"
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
using scripthost::ScriptModule;

using scripthost::exportMethod;

// getEpg has a second form (with a load observer) that the script never calls.
constexpr auto kGetEpg =
    static_cast<void (BackgroundManager::*)(std::string, scripthost::ResponseCallback)>(
        &BackgroundManager::getEpg);

// Ids and the URL are plain texts: null from the script is the empty text. The search text stays
// optional: absent stays absent. The page number is declared as a pointer to an integer; the host
// delivers the value.
constexpr ExportRecord kExports[] = {
    exportMethod<"getEpg:(Text *)_url callback:(ResponseCallback)callback", kGetEpg>(),
    exportMethod<"getCount:(ResponseCallback)callback", &BackgroundManager::getCount>(),
    exportMethod<"getCountPromise:(PromiseResolve)resolve reject:(PromiseReject)reject",
                 &BackgroundManager::getCountPromise>(),
    exportMethod<"getCurrentEPGById:(Text *)epgId resolve:(PromiseResolve)resolve "
                 "reject:(PromiseReject)reject",
                 &BackgroundManager::getCurrentEPGById>(),
    exportMethod<"getEPGListWithPaging:(Integer *)paging resolve:(PromiseResolve)resolve "
                 "reject:(PromiseReject)reject",
                 &BackgroundManager::getEPGListWithPaging>(),
    exportMethod<"getEpgListWithSearch:(Text *)text resolve:(PromiseResolve)resolve "
                 "reject:(PromiseReject)reject",
                 &BackgroundManager::getEpgListWithSearch>(),
    exportMethod<"getEpgWithId:(Text *)epgId resolve:(PromiseResolve)resolve "
                 "reject:(PromiseReject)reject",
                 &BackgroundManager::getEpgWithId>(),
};

constexpr std::array<std::string_view, 1> kEvents{BackgroundManager::kEventName};

Mutex gRegisteredEnvironmentMutex;
GuideEnvironment gRegisteredEnvironment GUARDED_BY(gRegisteredEnvironmentMutex);

std::shared_ptr<BackgroundManager> createRegistered() {
  GuideEnvironment environment;
  {
    MutexLock lock(gRegisteredEnvironmentMutex);
    environment = gRegisteredEnvironment;
  }
  return BackgroundManager::create(std::move(environment));
}

const scripthost::ModuleRegistration kRegistration(scripthost::ModuleClass{
    // Empty: the host takes the class's own name.
    .registrationName = "",
    .className = "BackgroundManager",
    .exportTable = []() -> std::span<const ExportRecord> { return kExports; },
    .eventNames = []() -> std::span<const std::string_view> { return kEvents; },
    .requiresMainThreadSetup = []() { return true; },
    .create = []() -> std::shared_ptr<ScriptModule> { return createRegistered(); },
});

}  // namespace

void setRegisteredModuleEnvironment(GuideEnvironment environment) {
  MutexLock lock(gRegisteredEnvironmentMutex);
  gRegisteredEnvironment = std::move(environment);
}

}  // namespace quillmoor::guide

QUILLMOOR_MODULE_ANCHOR(BackgroundManager);
