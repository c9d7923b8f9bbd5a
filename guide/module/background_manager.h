// BackgroundManager: the programme-guide module. It loads an XMLTV guide from a URL into its guide
// store and answers the script's questions about it.
//
// Threads: the script host calls every exported method on the module's one serial method queue.
// Loads run on a per-load queue (the fetch, then the end of the read and the outcome) and the
// transfer's threads, and keep the module alive until they end. Each load ends in one outcome
// (guide/loading/load_outcome.h) that the module turns, in one place, into the load's diagnostic
// line, its puts and its answer. Each method answers through exactly one channel: a promise that is
// only ever resolved, or a response callback called at most once; nothing is thrown.
//
// Diagnostic lines of a load go to the module's diagnostics sink (standard output by default), one
// whole line per write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guide/loading/guide_load.h"
#include "guide/loading/load_outcome.h"
#include "guide/records/guide_store.h"
#include "guide/records/records.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/value.h"
#include "platform/net/url_session.h"
#include "platform/scripthost/event_emitter_module.h"
#include "platform/scripthost/result_channels.h"

namespace quillmoor::guide {

// Where the diagnostic lines go. Called with one line without its newline; any thread.
using DiagnosticSink = std::function<void(std::string_view line)>;
DiagnosticSink standardOutputDiagnostics();

// Makes the native observer of one load the script starts (a program's progress line); called
// once a load, on the module's method queue.
using LoadObserverFactory = std::function<GuideLoadObserver()>;

// What a module needs from the world. Each member left empty takes its default when the module is
// made (BackgroundManager's constructor is the one place that knows them): the real clock, the
// shared session, standard output.
struct GuideEnvironment {
  std::shared_ptr<const Clock> clock;   // null: Clock::system()
  std::shared_ptr<UrlSession> session;  // null: UrlSession::shared()
  DiagnosticSink diagnostics;           // empty: standardOutputDiagnostics()
  // The most memory one load may hold while it reads (its records, the text being read, the
  // bytes waiting to be decompressed or parsed); none: defaultMemoryBudget(), worked out at each
  // load from what limits this process (guide/loading/memory_budget.h).
  std::optional<uint64_t> memoryBudget;
  // How many parsers read a guide at once; 0: as many as the cores available.
  int parsers = 0;
  // Observes each load the script starts (getEpg without an observer); empty: none. The script
  // sees nothing of it: getEpg still sends no event.
  LoadObserverFactory observeLoad;
};

// The environment of the modules the script host makes from the registration; never set: an empty
// GuideEnvironment, all defaults. A program sets it once, before its script host starts (one whose
// standard output carries its answers sends the diagnostic lines to standard error); a module
// made earlier keeps the environment it was made with.
void setRegisteredModuleEnvironment(GuideEnvironment environment);

class BackgroundManager : public scripthost::EventEmitterModule,
                          public std::enable_shared_from_this<BackgroundManager> {
 public:
  using ResponseCallback = scripthost::ResponseCallback;
  using PromiseResolve = scripthost::PromiseResolve;
  using PromiseReject = scripthost::PromiseReject;

  // The module name the script reaches it by.
  static constexpr std::string_view kModuleName = "BackgroundManager";
  // The one event name it declares (it never sends it).
  static constexpr std::string_view kEventName = "getEpgEvent";

  static std::shared_ptr<BackgroundManager> create(GuideEnvironment environment = {});
  // As create(), with event observation disabled: events go to the script whether or not it
  // listens.
  static std::shared_ptr<BackgroundManager> createWithoutEventObservation(
      GuideEnvironment environment = {});
  virtual ~BackgroundManager() = default;

  // --- the store (myDictionary) ---
  virtual GuideSnapshot myDictionary() const;
  virtual void setMyDictionary(GuideSnapshot content);
  virtual void changeMyDictionary(const std::function<void(GuideTable&)>& change);

  // --- the seven exported methods ---
  virtual void getEpgWithId(std::string epgId, PromiseResolve resolve, PromiseReject reject);
  // `text` may be absent (null from the script): it then matches nothing.
  virtual void getEpgListWithSearch(std::optional<std::string> text, PromiseResolve resolve,
                                    PromiseReject reject);
  virtual void getEPGListWithPaging(int64_t paging, PromiseResolve resolve, PromiseReject reject);
  virtual void getCurrentEPGById(std::string epgId, PromiseResolve resolve, PromiseReject reject);
  virtual void getCountPromise(PromiseResolve resolve, PromiseReject reject);
  virtual void getCount(ResponseCallback callback);
  virtual void getEpg(std::string url, ResponseCallback callback);
  // getEpg for native callers that watch the load (guide_load.h): `observer.ended` runs once the
  // load's line is written, its entries stored and its answer given, whatever the end.
  void getEpg(std::string url, ResponseCallback callback, GuideLoadObserver observer);

  // Turns the records read from a guide into the channel maps to store, in store order.
  virtual std::vector<Value> buildEpgList(const std::vector<Channel>& channels,
                                          const std::vector<Programme>& programmes) const;

  const GuideEnvironment& environment() const { return environment_; }

 protected:
  explicit BackgroundManager(GuideEnvironment environment);
  BackgroundManager(GuideEnvironment environment, scripthost::EventObservation observation);

 private:
  // The one place a load's outcome takes effect: its diagnostic line, then its entries put into
  // the store in store order, then the answer. Runs where the load's completion runs.
  void finishLoad(const GuideLoadOutcome& outcome, const ResponseCallback& callback);

  GuideEnvironment environment_;
  GuideStore myDictionary_;
};

}  // namespace quillmoor::guide
