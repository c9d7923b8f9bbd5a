/*
 * Answers the script's questions about a guide and loads new ones into the store those answers
 * come from. A query takes a snapshot of the store, hands it to a free query function with the
 * current time and a fresh time parser where it needs them, and resolves at once. A load starts
 * asynchronously, and its completion brings the outcome back to finishLoad, which puts the entries
 * in batches. Queries and loads share only the store and the environment, whose empty members the
 * constructor fills.
 */
#include "guide/module/background_manager.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "guide/loading/epg_list_builder.h"
#include "guide/queries/guide_queries.h"
#include "platform/foundation/diagnostic_line.h"

namespace quillmoor::guide {

namespace {

// The channels a load's end puts under one lock of the store.
constexpr size_t kChannelsAPut = 4096;

}  // namespace

DiagnosticSink standardOutputDiagnostics() {
  return [](std::string_view line) { writeDiagnosticLine(stdout, line); };
}

std::shared_ptr<BackgroundManager> BackgroundManager::create(GuideEnvironment environment) {
  // std::make_shared cannot reach the protected constructor. The object must be owned by a
  // shared_ptr, because getEpg calls shared_from_this.
  return std::shared_ptr<BackgroundManager>(new BackgroundManager(std::move(environment)));
}

BackgroundManager::BackgroundManager(GuideEnvironment environment)
    : environment_(std::move(environment)) {
  // The other methods call the clock and diagnostics without testing them, so the defaults must be
  // set here.
  if (!environment_.clock) environment_.clock = Clock::system();
  if (!environment_.session) environment_.session = UrlSession::shared();
  if (!environment_.diagnostics) environment_.diagnostics = standardOutputDiagnostics();
  myDictionary_.empty();
}

GuideSnapshot BackgroundManager::myDictionary() const {
  return myDictionary_.snapshot();
}

void BackgroundManager::setMyDictionary(GuideSnapshot content) {
  myDictionary_.replace(std::move(content));
}

// A load's puts come through this virtual method, so an override sees them; getEpg and the
// constructor call empty() on the store directly.
void BackgroundManager::changeMyDictionary(const std::function<void(GuideTable&)>& change) {
  myDictionary_.change(change);
}

void BackgroundManager::getEpgWithId(std::string epgId, PromiseResolve resolve, PromiseReject) {
  resolve(findChannel(myDictionary(), epgId));
}

void BackgroundManager::getEpgListWithSearch(std::optional<std::string> text,
                                             PromiseResolve resolve, PromiseReject) {
  GuideTimeParser parser;
  Instant now = environment_.clock->now();
  resolve(searchChannels(myDictionary(), text, now, parser));
}

void BackgroundManager::getEPGListWithPaging(int64_t paging, PromiseResolve resolve,
                                             PromiseReject) {
  GuideTimeParser parser;
  Instant now = environment_.clock->now();
  resolve(pageOfChannels(myDictionary(), paging, now, parser));
}

void BackgroundManager::getCurrentEPGById(std::string epgId, PromiseResolve resolve,
                                          PromiseReject) {
  // The emptiness test and the lookup use one snapshot, since a load may put channels between two
  // reads of the store.
  GuideSnapshot snapshot = myDictionary();
  if (!snapshot || snapshot->empty()) return resolve(Value());
  GuideTimeParser parser;
  Instant now = environment_.clock->now();
  resolve(currentProgramme(snapshot, epgId, now, parser));
}

void BackgroundManager::getCountPromise(PromiseResolve resolve, PromiseReject) {
  resolve(Value::integer(channelCount(myDictionary())));
}

void BackgroundManager::getCount(ResponseCallback callback) {
  callback({Value::integer(channelCount(myDictionary()))});
}

void BackgroundManager::getEpg(std::string url, ResponseCallback callback) {
  getEpg(std::move(url), std::move(callback),
         environment_.observeLoad ? environment_.observeLoad() : GuideLoadObserver{});
}

void BackgroundManager::getEpg(std::string url, ResponseCallback callback,
                               GuideLoadObserver observer) {
  environment_.diagnostics("start response: " + defaultDateText(environment_.clock->now()));
  myDictionary_.empty();
  // watchedIds and progress are moved out of the observer here; the completion below uses only
  // beforeEnd and ended, which are still in place.
  GuideLoadRequest request{std::move(url),
                           environment_.session,
                           environment_.clock,
                           environment_.memoryBudget.value_or(defaultMemoryBudget()),
                           std::move(observer.watchedIds),
                           environment_.parsers,
                           std::move(observer.progress)};
  // The completion holds the module and the callback until the load has ended.
  startGuideLoad(std::move(request), [module = shared_from_this(), callback = std::move(callback),
                                      observer = std::move(observer)](GuideLoadOutcome outcome) {
    if (observer.beforeEnd) observer.beforeEnd();
    module->finishLoad(outcome, callback);
    if (observer.ended) observer.ended(outcome);
  });
}

void BackgroundManager::finishLoad(const GuideLoadOutcome& outcome,
                                   const ResponseCallback& callback) {
  // The order matters: the answer goes last, so a script that queries on receiving it finds the
  // entries already stored.
  if (std::optional<std::string> line = outcome.diagnosticLine()) environment_.diagnostics(*line);
  if (const auto* stored = std::get_if<LoadStored>(&outcome.end)) {
    // A put of some thousands of channels at a time: a query meanwhile sees the channels stored
    // so far, and the lock is taken a few hundred times for a million channels, not a million.
    const std::vector<GuideEntry>& entries = stored->entries;
    // Replaced values are moved here so that their destruction does not lengthen the time the lock
    // is held.
    std::vector<Value> replaced;  // dropped after each lock
    // With 10000 entries the ranges are 0 to 4096, 4096 to 8192 and 8192 to 10000, so three puts.
    // With no entries no put is made, and the answer below is still considered.
    for (size_t from = 0; from < entries.size(); from += kChannelsAPut) {
      const size_t to = std::min(entries.size(), from + kChannelsAPut);
      changeMyDictionary([&](GuideTable& table) {
        // Reserves once for the whole load; an upper bound, since an entry whose key is already
        // present replaces a value.
        if (from == 0) table.reserve(table.size() + entries.size());
        for (size_t i = from; i < to; ++i) {
          const GuideEntry& entry = entries[i];
          Value old = entry.searchName
                          ? table.putCanonical(entry.key, entry.channel, *entry.searchName)
                          : table.putCanonical(entry.key, entry.channel);
          if (!old.isNull()) replaced.push_back(std::move(old));
        }
      });
      replaced.clear();
    }
  }
  // An outcome without an answer leaves the callback uncalled.
  if (std::optional<std::vector<Value>> answer = outcome.answer()) callback(std::move(*answer));
}

std::vector<Value> BackgroundManager::buildEpgList(const std::vector<Channel>& channels,
                                                   const std::vector<Programme>& programmes) const {
  // The clock is read once, so all the records are built against the same instant.
  EpgListBuilder builder(environment_.clock->now());
  for (const Channel& channel : channels) builder.addChannel(channel);
  for (const Programme& programme : programmes) builder.addProgramme(programme);
  return builder.finish();
}

}  // namespace quillmoor::guide
