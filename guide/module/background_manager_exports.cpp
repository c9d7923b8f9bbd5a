// How BackgroundManager presents itself to the script host: its registration at program load, its
// name, its export table, its declared event and its set-up thread.

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "guide/module/background_manager.h"
#include "platform/foundation/mutex.h"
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

Mutex gRegisteredSinkMutex;
DiagnosticSink gRegisteredSink GUARDED_BY(gRegisteredSinkMutex);  // empty: standard output
std::optional<uint64_t> gRegisteredBudget GUARDED_BY(gRegisteredSinkMutex);
LoadObserverFactory gRegisteredObserver GUARDED_BY(gRegisteredSinkMutex);
std::shared_ptr<const Clock> gRegisteredClock GUARDED_BY(gRegisteredSinkMutex);  // null: system
std::shared_ptr<UrlSession> gRegisteredSession GUARDED_BY(gRegisteredSinkMutex);

std::shared_ptr<BackgroundManager> createRegistered() {
  GuideEnvironment environment;
  {
    MutexLock lock(gRegisteredSinkMutex);
    if (gRegisteredSink) environment.diagnostics = gRegisteredSink;
    environment.memoryBudget = gRegisteredBudget;
    environment.observeLoad = gRegisteredObserver;
    if (gRegisteredClock) environment.clock = gRegisteredClock;
    environment.session = gRegisteredSession;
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

void setRegisteredModuleDiagnostics(DiagnosticSink sink) {
  MutexLock lock(gRegisteredSinkMutex);
  gRegisteredSink = std::move(sink);
}

void setRegisteredModuleMemoryBudget(uint64_t bytes) {
  MutexLock lock(gRegisteredSinkMutex);
  gRegisteredBudget = bytes;
}

void setRegisteredModuleClock(std::shared_ptr<const Clock> clock) {
  MutexLock lock(gRegisteredSinkMutex);
  gRegisteredClock = std::move(clock);
}

void setRegisteredModuleLoadObserver(LoadObserverFactory factory) {
  MutexLock lock(gRegisteredSinkMutex);
  gRegisteredObserver = std::move(factory);
}

void setRegisteredModuleSession(std::shared_ptr<UrlSession> session) {
  MutexLock lock(gRegisteredSinkMutex);
  gRegisteredSession = std::move(session);
}

}  // namespace quillmoor::guide

QUILLMOOR_MODULE_ANCHOR(BackgroundManager);
