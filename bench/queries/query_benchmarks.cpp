// The guide's queries on a loaded guide: each BackgroundManager method called from native code,
// and each called from JavaScript through the real script host, against a round trip to a method
// that does nothing.
//
//   quillmoor-bench-queries --guide=FILE [--now=EPOCH] [Google Benchmark options]
//
// FILE is loaded once through getEpg with "now" pinned at EPOCH (default 1781000000, what
// scripts/bench generates its guides around). The native benchmarks also run on stores of other
// sizes made from the loaded channels, so that a reader sees which costs grow with the store.
// Over a store of plain channel maps put by hand, BM_PutMaps* measure the put and the queries:
// BM_PutMapsHeld puts the same channels as maps of another shape, which the store holds as they
// are, what a map put cost before maps were made into blocks.
// Counters: "allocs" is the number of allocations (operator new) of one call; "per_channel" the
// time of one call divided by the channels it looked at.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/batch_latch.h"
#include "bench/common/command_line.h"
#include "guide/module/background_manager.h"
#include "guide/records/guide_block.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/json_writer.h"
#include "platform/foundation/unicode_text.h"
#include "platform/foundation/value_source.h"
#include "platform/scripthost/method_export.h"
#include "platform/scripthost/module_registry.h"
#include "platform/scripthost/script_host.h"

// Every allocation of the process, counted, so a benchmark can tell what one call allocates.
namespace {
std::atomic<int64_t> gAllocations{0};
}  // namespace

// Out of line: inlined into a caller, GCC would see malloc() and free() meet operator new and
// delete and warn of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace quillmoor;
using namespace quillmoor::guide;
using scripthost::Promise;

int64_t gNow = 1781000000;

// The loaded guide and what the benchmarks ask it.
struct Guide {
  std::shared_ptr<BackgroundManager> module;
  std::vector<std::string> ids;  // every stored id, in store order
  std::string probeId;  // the id whose lookups are counted: ASCII, longer than 15 bytes if any
  std::string needleOnePercent;  // matches about 1 % of the display names
  int64_t onePercentMatches = 0;
  std::string needleNone = "\xE2\x80\xBD never \xE2\x80\xBD";  // matches no name
  std::string channelId;  // the channel with the number of programmes nearest 150
  int64_t channelProgrammes = 0;
  std::string currentId;  // a channel with a programme on air
};

Guide& loaded() {
  static Guide* g = new Guide();
  return *g;
}

std::shared_ptr<BackgroundManager> makeModule() {
  GuideEnvironment environment;
  environment.clock = Clock::fixed(Instant(std::chrono::seconds(gNow)));
  environment.diagnostics = [](std::string_view) {};
  return BackgroundManager::create(environment);
}

// A store of `size` entries made from the loaded channels (ids made unique beyond the guide's).
std::shared_ptr<BackgroundManager> storeOfSize(size_t size) {
  static std::map<size_t, std::shared_ptr<BackgroundManager>> made;
  auto& module = made[size];
  if (module) return module;
  module = makeModule();
  GuideSnapshot source = loaded().module->myDictionary();
  const std::vector<std::string>& ids = loaded().ids;
  module->changeMyDictionary([&](GuideTable& table) {
    for (size_t i = 0; i < size; ++i) {
      const StoreEntry& entry = source->at(i % source->size());
      std::string id = ids[i % ids.size()];
      if (i >= source->size()) id += "#" + std::to_string(i / source->size());
      table.put(id, entry.channel);
    }
  });
  return module;
}

BackgroundManager& moduleFor(const benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  if (size == loaded().ids.size()) return *loaded().module;
  return *storeOfSize(size);
}

// Calls a promise method and hands back what it resolved with.
template <typename Call>
Value ask(Call call) {
  Value result;
  auto promise =
      Promise::make([&result](Value v) { result = std::move(v); }, [](std::string, std::string) {});
  call(promise.resolve, promise.reject);
  return result;
}

template <typename Call>
void countAllocations(benchmark::State& state, Call call) {
  const int64_t before = gAllocations.load(std::memory_order_relaxed);
  call();
  state.counters["allocs"] =
      static_cast<double>(gAllocations.load(std::memory_order_relaxed) - before);
}

// --- native ---

void BM_Snapshot(benchmark::State& state) {
  BackgroundManager& module = moduleFor(state);
  for (auto _ : state) {
    GuideSnapshot snapshot = module.myDictionary();
    benchmark::DoNotOptimize(snapshot);
  }
  countAllocations(state, [&] { GuideSnapshot s = module.myDictionary(); });
  state.counters["store"] = static_cast<double>(module.myDictionary()->size());
}

void BM_GetEpgWithId(benchmark::State& state) {
  BackgroundManager& module = moduleFor(state);
  const auto& ids = loaded().ids;
  size_t i = 0;
  for (auto _ : state) {
    Value v = ask([&](auto res, auto rej) { module.getEpgWithId(ids[i], res, rej); });
    benchmark::DoNotOptimize(v);
    i = (i + 7919) % ids.size();
  }
  std::string id = loaded().probeId;  // the argument's own copy is not the query's
  countAllocations(state, [&] {
    ask([&](auto res, auto rej) { module.getEpgWithId(std::move(id), res, rej); });
  });
}

void BM_GetCurrentEPGById(benchmark::State& state) {
  BackgroundManager& module = *loaded().module;
  const auto& ids = loaded().ids;
  size_t i = 0;
  for (auto _ : state) {
    Value v = ask([&](auto res, auto rej) { module.getCurrentEPGById(ids[i], res, rej); });
    benchmark::DoNotOptimize(v);
    i = (i + 7919) % ids.size();
  }
  std::string id = loaded().probeId;  // the argument's own copy is not the query's
  countAllocations(state, [&] {
    ask([&](auto res, auto rej) { module.getCurrentEPGById(std::move(id), res, rej); });
  });
}

void BM_GetCount(benchmark::State& state) {
  BackgroundManager& module = moduleFor(state);
  auto call = [&] {
    int64_t n = 0;
    module.getCount(scripthost::ResponseCallback(
        [&n](std::vector<Value> answer) { n = answer.at(0).asInteger(); }));
    return n;
  };
  for (auto _ : state) benchmark::DoNotOptimize(call());
  countAllocations(state, call);
}

// Asks for every page of the module's store in turn, one a call.
void askEveryPage(benchmark::State& state, BackgroundManager& module) {
  const int64_t pages =
      std::max<int64_t>(1, (static_cast<int64_t>(module.myDictionary()->size()) + 19) / 20);
  int64_t page = 0;
  for (auto _ : state) {
    Value v = ask([&](auto res, auto rej) { module.getEPGListWithPaging(page, res, rej); });
    benchmark::DoNotOptimize(v);
    page = (page + 1) % pages;
  }
}

void BM_Page(benchmark::State& state) {
  BackgroundManager& module = moduleFor(state);
  askEveryPage(state, module);
  countAllocations(
      state, [&] { ask([&](auto res, auto rej) { module.getEPGListWithPaging(0, res, rej); }); });
}

void search(benchmark::State& state, const std::string& needle) {
  BackgroundManager& module = moduleFor(state);
  for (auto _ : state) {
    Value v = ask([&](auto res, auto rej) { module.getEpgListWithSearch(needle, res, rej); });
    benchmark::DoNotOptimize(v);
  }
  // Counted once, outside the loop: reading the list makes its maps, which the script never needs.
  const size_t found =
      ask([&](auto res, auto rej) { module.getEpgListWithSearch(needle, res, rej); })
          .asList()
          .size();
  countAllocations(state, [&] {
    ask([&](auto res, auto rej) { module.getEpgListWithSearch(needle, res, rej); });
  });
  const double channels = static_cast<double>(module.myDictionary()->size());
  state.counters["found"] = static_cast<double>(found);
  state.counters["per_channel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * channels,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SearchOnePercent(benchmark::State& state) {
  search(state, loaded().needleOnePercent);
}
void BM_SearchNone(benchmark::State& state) {
  search(state, loaded().needleNone);
}

// The answers' JSON text as the script host writes it (UTF-16, the engine's JSON reader's input):
// the part of a round trip between the query and the engine's reading.
template <typename Call>
void writeAnswer(benchmark::State& state, Call call) {
  const Value answer = ask(call);
  JsonBuffer<char16_t> text;
  for (auto _ : state) {
    text.clear();
    JsonWriter<char16_t>(text).value(answer);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["units"] = static_cast<double>(text.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_AnswerText_getEpgWithId(benchmark::State& state) {
  writeAnswer(state, [](auto res, auto rej) {
    loaded().module->getEpgWithId(loaded().channelId, res, rej);
  });
}
void BM_AnswerText_page(benchmark::State& state) {
  writeAnswer(state,
              [](auto res, auto rej) { loaded().module->getEPGListWithPaging(0, res, rej); });
}
void BM_AnswerText_searchOnePercent(benchmark::State& state) {
  writeAnswer(state, [](auto res, auto rej) {
    loaded().module->getEpgListWithSearch(loaded().needleOnePercent, res, rej);
  });
}

// --- over maps put into the store ---

// The loaded channels as plain channel maps, with their ids, in store order: what a caller of the
// store's change puts.
const std::vector<std::pair<std::string, Value>>& plainChannels() {
  static const auto* maps = [] {
    auto* made = new std::vector<std::pair<std::string, Value>>();
    const GuideSnapshot source = loaded().module->myDictionary();
    for (size_t i = 0; i < source->size(); ++i) {
      const Value& channel = source->at(i).channel;
      made->emplace_back(loaded().ids[i], channel.source() ? channel.source()->make() : channel);
    }
    return made;
  }();
  return *maps;
}

// A module whose store holds the loaded channels put as plain maps.
BackgroundManager& putMapsModule() {
  static const std::shared_ptr<BackgroundManager> module = [] {
    std::shared_ptr<BackgroundManager> made = makeModule();
    made->changeMyDictionary([](GuideTable& table) {
      for (const auto& [id, map] : plainChannels()) table.put(id, map);
    });
    return made;
  }();
  return *module;
}

// The same channels as maps of another shape (an extra key), which the store holds as they are:
// what putting a map cost before maps of the channel map's shape were held as blocks.
const std::vector<std::pair<std::string, Value>>& otherShapeChannels() {
  static const auto* maps = [] {
    auto* made = new std::vector<std::pair<std::string, Value>>();
    for (const auto& [id, map] : plainChannels()) {
      std::vector<std::pair<std::string, Value>> entries;
      for (size_t i = 0; i < map.mapSize(); ++i) {
        entries.emplace_back(std::string(map.mapKeyAt(i)), map.mapValueAt(i));
      }
      entries.emplace_back("held", Value::boolean(true));
      made->emplace_back(id, Value::map(entries));
    }
    return made;
  }();
  return *maps;
}

void putEach(benchmark::State& state, const std::vector<std::pair<std::string, Value>>& maps) {
  for (auto _ : state) {
    GuideTable table;
    for (const auto& [id, map] : maps) table.put(id, map);
    benchmark::DoNotOptimize(table);
  }
  state.counters["per_channel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(maps.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Putting every loaded channel as a plain map into a new table (and dropping it). "block_bytes"
// is what the blocks of a channel hold: the texts each put copies.
void BM_PutMaps(benchmark::State& state) {
  putEach(state, plainChannels());
  GuideTable table;
  for (const auto& [id, map] : plainChannels()) table.put(id, map);
  double bytes = 0;
  for (const StoreEntry& entry : table.entries()) {
    if (std::optional<BlockChannelRef> ref = blockChannelOf(entry.channel)) {
      bytes += static_cast<double>(ref->block->bytes());
    }
  }
  state.counters["block_bytes"] = bytes / static_cast<double>(std::max<size_t>(table.size(), 1));
}

// Putting the same channels as maps the store holds as they are.
void BM_PutMapsHeld(benchmark::State& state) {
  putEach(state, otherShapeChannels());
}

// Putting every loaded channel as a plain map into a new store in one put, which makes one block
// for all of them before it takes the store's lock.
void BM_PutMapsTogether(benchmark::State& state) {
  const auto& maps = plainChannels();
  for (auto _ : state) {
    GuideStore store;
    std::vector<GuideEntry> entries;
    entries.reserve(maps.size());
    for (const auto& [id, map] : maps)
      entries.push_back({unicode::canonicalKey(id), map, std::nullopt});
    store.put(std::move(entries));
    benchmark::DoNotOptimize(store);
  }
  state.counters["per_channel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(maps.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::vector<Value> values;
  for (const auto& [id, map] : maps) values.push_back(map);
  const std::vector<Value> held = blockChannelsFromMaps(values);
  const std::optional<BlockChannelRef> ref = held.empty() ? std::nullopt : blockChannelOf(held[0]);
  if (ref) {
    state.counters["block_bytes"] =
        static_cast<double>(ref->block->bytes()) / static_cast<double>(maps.size());
  }
}

// Putting every loaded channel as a plain map through one change of a new store, as the module's
// change does: the puts run under the store's lock and the blocks are made after it.
// "locked_per_channel" is the time the change itself held the lock, a channel.
void BM_PutMapsChange(benchmark::State& state) {
  const auto& maps = plainChannels();
  double locked = 0;
  for (auto _ : state) {
    GuideStore store;
    store.change([&](GuideTable& table) {
      const auto start = std::chrono::steady_clock::now();
      for (const auto& [id, map] : maps) table.put(id, map);
      locked += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    benchmark::DoNotOptimize(store);
  }
  const double puts = static_cast<double>(state.iterations()) * static_cast<double>(maps.size());
  state.counters["per_channel"] =
      benchmark::Counter(puts, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["locked_per_channel"] = locked / puts;
}

void BM_PutMapsPage(benchmark::State& state) {
  askEveryPage(state, putMapsModule());
}

void BM_PutMapsCurrent(benchmark::State& state) {
  BackgroundManager& module = putMapsModule();
  const auto& ids = loaded().ids;
  size_t i = 0;
  for (auto _ : state) {
    Value v = ask([&](auto res, auto rej) { module.getCurrentEPGById(ids[i], res, rej); });
    benchmark::DoNotOptimize(v);
    i = (i + 7919) % ids.size();
  }
}

void BM_PutMapsSearch(benchmark::State& state) {
  BackgroundManager& module = putMapsModule();
  const std::string& needle = loaded().needleOnePercent;
  for (auto _ : state) {
    Value v = ask([&](auto res, auto rej) { module.getEpgListWithSearch(needle, res, rej); });
    benchmark::DoNotOptimize(v);
  }
}

// Store sizes: 0 (empty), 200, the loaded guide's, and 10 times it.
void storeSizes(benchmark::internal::Benchmark* b) {
  const int64_t channels = static_cast<int64_t>(loaded().ids.size());
  for (int64_t size : {int64_t{0}, int64_t{200}, channels, channels * 10}) {
    if (size != 200 || channels != 200) b->Arg(size);
  }
  b->ArgName("store");
}
void loadedStore(benchmark::internal::Benchmark* b) {
  b->Arg(static_cast<int64_t>(loaded().ids.size()))->ArgName("store");
}

// --- from JavaScript ---

// Opened by the script's done() at the end of each batch.
bench::BatchLatch& finish() {
  static auto* latch = new bench::BatchLatch();
  return *latch;
}

class Bench final : public scripthost::ScriptModule {};

void ping(scripthost::ScriptModule&, scripthost::PromiseResolve resolve,
          scripthost::PromiseReject) {
  resolve(Value());
}
void pingCallback(scripthost::ScriptModule&, scripthost::ResponseCallback callback) {
  callback({Value()});
}
void done(scripthost::ScriptModule&, double milliseconds) {
  finish().done(milliseconds);
}

constexpr scripthost::ExportRecord kBenchExports[] = {
    scripthost::exportMethod<"ping:(PromiseResolve)resolve reject:(PromiseReject)reject", &ping>(),
    scripthost::exportMethod<"pingCallback:(ResponseCallback)callback", &pingCallback>(),
    scripthost::exportMethod<"done:(Number)milliseconds", &done>(scripthost::RunsOn::kScriptThread),
};

scripthost::ModuleClass benchClass() {
  return scripthost::ModuleClass{
      .registrationName = "Bench",
      .className = "Bench",
      .exportTable = []() -> std::span<const scripthost::ExportRecord> { return kBenchExports; },
      .eventNames = nullptr,
      .requiresMainThreadSetup = [] { return false; },
      .create = []() -> std::shared_ptr<scripthost::ScriptModule> {
        return std::make_shared<Bench>();
      },
  };
}

// The registered BackgroundManager class, handing the host the module that holds the guide.
scripthost::ModuleClass loadedGuideClass() {
  auto registered = scripthost::ModuleRegistry::shared().find(BackgroundManager::kModuleName);
  if (!registered) {
    std::fprintf(stderr, "quillmoor-bench-queries: BackgroundManager is not registered\n");
    std::exit(1);
  }
  scripthost::ModuleClass c = *registered;
  c.requiresMainThreadSetup = [] { return false; };
  c.create = []() -> std::shared_ptr<scripthost::ScriptModule> { return loaded().module; };
  return c;
}

class BundleFile final : public scripthost::ScriptHostDelegate {
 public:
  explicit BundleFile(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> bundleLocation() override { return path_; }

 private:
  std::string path_;
};

// Each trip awaits one call with the same arguments. texts holds each trip's answer as JSON text,
// so that the same bundle can time JSON.parse of exactly that answer: the engine's own cost of
// making those objects, which with the no-op round trip is the floor a query's round trip is
// measured against. Every batch is timed inside the script (performance.now()).
constexpr const char* kBundle = R"js(
  const g = BackgroundManager;
  const trips = {
    noop: () => Bench.ping(),
    noopCallback: () => new Promise((r) => Bench.pingCallback(r)),
    getEpgWithId: () => g.getEpgWithId(fixed.channelId),
    getCurrentEPGById: () => g.getCurrentEPGById(fixed.currentId),
    getCount: () => new Promise((r) => g.getCount(r)),
    getCountPromise: () => g.getCountPromise(),
    page: () => g.getEPGListWithPaging(0),
    searchOnePercent: () => g.getEpgListWithSearch(fixed.needleOnePercent),
    searchNone: () => g.getEpgListWithSearch(fixed.needleNone),
  };
  const texts = {};
  globalThis.prepare = async () => {
    for (const name of Object.keys(trips)) texts[name] = JSON.stringify(await trips[name]());
    Bench.done(0);
  };
  globalThis.runTrips = async (name, count) => {
    const trip = trips[name];
    const start = performance.now();
    for (let i = 0; i < count; ++i) await trip();
    Bench.done(performance.now() - start);
  };
  globalThis.runParses = (name, count) => {
    const text = texts[name];
    let made = 0;
    const start = performance.now();
    for (let i = 0; i < count; ++i) if (JSON.parse(text) !== undefined) ++made;
    Bench.done(performance.now() - start + (made === count ? 0 : NaN));
  };
  Bench.done(0);
)js";

std::shared_ptr<scripthost::ScriptHost>& host() {
  static auto* h = new std::shared_ptr<scripthost::ScriptHost>();
  return *h;
}

void startHost() {
  auto path = std::filesystem::temp_directory_path() /
              ("quillmoor-bench-queries-" + std::to_string(getpid()) + ".js");
  std::ofstream(path) << kBundle;
  BundleFile delegate(path.string());
  scripthost::ScriptHostOptions options;
  options.delegate = &delegate;
  options.mainThread = std::make_shared<dispatch::RunLoop>();  // nothing here needs it
  options.modules = std::vector<scripthost::ModuleClass>{benchClass(), loadedGuideClass()};
  options.onError = [](const scripthost::ScriptError& e) {
    std::fprintf(stderr, "quillmoor-bench-queries: script error: %s\n", e.message.c_str());
    std::exit(1);
  };
  host() = scripthost::ScriptHost::create(std::move(options));
  finish().waitFor(finish().batches() + 1);
  std::filesystem::remove(path);

  auto text = [](std::string_view t) { return Value::string(t).toJson(); };
  host()->evaluate("globalThis.fixed = {channelId: " + text(loaded().channelId) +
                   ", currentId: " + text(loaded().currentId) +
                   ", needleOnePercent: " + text(loaded().needleOnePercent) +
                   ", needleNone: " + text(loaded().needleNone) + "}; prepare();");
  finish().waitFor(finish().batches() + 1);
}

// Each timed iteration runs a batch of the query's round trips, right before it a batch of the
// no-op's of the same kind, and right after it a batch of JSON.parse of the query's answer, so all
// three meet the same machine: how fast a thread wakes varies several times over between a busy and
// a quiet machine, and the ratios are what the goals are about. The benchmark's time is the
// query's; counters give the no-op's round trip, the parse and the ratios.
void scriptTrips(benchmark::State& state, const char* name, const char* noop) {
  constexpr int kPerBatch = 50;
  int batches = finish().batches();
  auto batch = [&](const char* run, const char* trip) {
    host()->evaluate(std::string(run) + "('" + trip + "', " + std::to_string(kPerBatch) + ")");
    return finish().waitFor(++batches) / 1e3;
  };
  // One batch of each first, so the engine has compiled the loops before they are timed.
  batch("runTrips", noop);
  batch("runTrips", name);
  batch("runParses", name);
  double noopSeconds = 0;
  double querySeconds = 0;
  double parseSeconds = 0;
  for (auto _ : state) {
    noopSeconds += batch("runTrips", noop);
    const double seconds = batch("runTrips", name);
    querySeconds += seconds;
    parseSeconds += batch("runParses", name);
    state.SetIterationTime(seconds);
  }
  const double trips = static_cast<double>(state.iterations()) * kPerBatch;
  state.SetItemsProcessed(static_cast<int64_t>(trips));
  state.counters["round_trip_us"] = querySeconds / trips * 1e6;
  state.counters["noop_round_trip_us"] = noopSeconds / trips * 1e6;
  state.counters["parse_us"] = parseSeconds / trips * 1e6;
  state.counters["x_noop"] = noopSeconds > 0 ? querySeconds / noopSeconds : 0;
  state.counters["x_noop_and_parse"] = querySeconds / (noopSeconds + parseSeconds);
}

void BM_Script(benchmark::State& state, const char* name, const char* noop) {
  scriptTrips(state, name, noop);
}

// --- set-up ---

void loadGuide(const std::string& path) {
  Guide& g = loaded();
  g.module = makeModule();
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::vector<Value> answer;
  const std::string url = "file://" + std::filesystem::absolute(path).string();
  g.module->getEpg(url, scripthost::ResponseCallback([&](std::vector<Value> a) {
                     std::lock_guard lock(mutex);
                     answer = std::move(a);
                     done = true;
                     answered.notify_one();
                   }));
  std::unique_lock lock(mutex);
  if (!answered.wait_for(lock, std::chrono::minutes(5), [&] { return done; }) ||
      answer.size() != 1 || answer[0] != Value::boolean(true)) {
    std::fprintf(stderr, "quillmoor-bench-queries: cannot load %s\n", path.c_str());
    std::exit(1);
  }
  GuideSnapshot snapshot = g.module->myDictionary();
  std::vector<std::string> names;
  int64_t bestGap = INT64_MAX;
  for (const StoreEntry& entry : snapshot->entries()) {
    // Each map made for this look alone: reading the stored entry would keep it made.
    const ValueSource* source = entry.channel.source();
    const Value channel = source ? source->make() : entry.channel;
    g.ids.emplace_back(channel.find("id")->asString());
    names.push_back(entry.searchName);
    const Value* programmes = channel.find("programmes");
    const int64_t count = programmes ? static_cast<int64_t>(programmes->asList().size()) : 0;
    if (std::abs(count - 150) < bestGap) {
      bestGap = std::abs(count - 150);
      g.channelId = g.ids.back();
      g.channelProgrammes = count;
    }
  }
  for (const std::string& id : g.ids) {
    Value current = ask([&](auto res, auto rej) { g.module->getCurrentEPGById(id, res, rej); });
    if (!current.isNull()) {
      g.currentId = id;
      break;
    }
  }
  g.probeId = g.ids.front();
  for (const std::string& id : g.ids) {
    if (unicode::isAscii(id) && id.size() > 15) {
      g.probeId = id;
      break;
    }
  }
  // The word of the names found in the number of names nearest to 1 %.
  std::map<std::string, int64_t> candidates;
  for (const std::string& name : names) {
    for (size_t at = 0; at < name.size();) {
      size_t end = name.find(' ', at);
      if (end == std::string::npos) end = name.size();
      if (end > at) candidates.emplace(name.substr(at, end - at), 0);
      at = end + 1;
    }
  }
  const double target = static_cast<double>(names.size()) / 100.0;
  double bestDistance = 1e18;
  for (auto& [word, count] : candidates) {
    for (const std::string& name : names) count += unicode::containsFolded(name, word) ? 1 : 0;
    const double distance = std::abs(static_cast<double>(count) - target);
    if (count > 0 && distance < bestDistance) {
      bestDistance = distance;
      g.needleOnePercent = word;
      g.onePercentMatches = count;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--guide=")) {
      path = arg.substr(8);
    } else if (arg.starts_with("--now=")) {
      try {
        gNow = bench::optionNumber<int64_t>("--now", arg.substr(6), 0, 253'370'000'000);
      } catch (const bench::UsageError& e) {
        std::fprintf(stderr, "quillmoor-bench-queries: %s\n", e.message.c_str());
        return 2;
      }
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (path.empty()) {
    std::fprintf(stderr,
                 "usage: quillmoor-bench-queries --guide=FILE [--now=EPOCH] [benchmark options]\n");
    return 2;
  }
  loadGuide(path);
  benchmark::AddCustomContext("guide", path);
  benchmark::AddCustomContext("channels", std::to_string(loaded().ids.size()));
  benchmark::AddCustomContext(
      "search_one_percent",
      loaded().needleOnePercent + " (" + std::to_string(loaded().onePercentMatches) + " names)");
  benchmark::AddCustomContext(
      "getEpgWithId_channel",
      loaded().channelId + " (" + std::to_string(loaded().channelProgrammes) + " programmes)");
  startHost();

  benchmark::RegisterBenchmark("BM_Snapshot", BM_Snapshot)->Apply(storeSizes);
  benchmark::RegisterBenchmark("BM_GetEpgWithId", BM_GetEpgWithId)->Apply(storeSizes);
  benchmark::RegisterBenchmark("BM_GetCurrentEPGById", BM_GetCurrentEPGById)->Apply(loadedStore);
  benchmark::RegisterBenchmark("BM_GetCount", BM_GetCount)->Apply(storeSizes);
  benchmark::RegisterBenchmark("BM_Page", BM_Page)->Apply(storeSizes);
  benchmark::RegisterBenchmark("BM_SearchOnePercent", BM_SearchOnePercent)->Apply(storeSizes);
  benchmark::RegisterBenchmark("BM_SearchNone", BM_SearchNone)->Apply(storeSizes);
  benchmark::RegisterBenchmark("BM_AnswerText/getEpgWithId", BM_AnswerText_getEpgWithId);
  benchmark::RegisterBenchmark("BM_AnswerText/page", BM_AnswerText_page);
  benchmark::RegisterBenchmark("BM_AnswerText/searchOnePercent", BM_AnswerText_searchOnePercent);
  benchmark::RegisterBenchmark("BM_PutMaps", BM_PutMaps)->Apply(loadedStore);
  benchmark::RegisterBenchmark("BM_PutMapsHeld", BM_PutMapsHeld)->Apply(loadedStore);
  benchmark::RegisterBenchmark("BM_PutMapsTogether", BM_PutMapsTogether)->Apply(loadedStore);
  benchmark::RegisterBenchmark("BM_PutMapsChange", BM_PutMapsChange)->Apply(loadedStore);
  benchmark::RegisterBenchmark("BM_PutMapsPage", BM_PutMapsPage)->Apply(loadedStore);
  benchmark::RegisterBenchmark("BM_PutMapsCurrent", BM_PutMapsCurrent)->Apply(loadedStore);
  benchmark::RegisterBenchmark("BM_PutMapsSearch", BM_PutMapsSearch)->Apply(loadedStore);
  // Callback methods are compared with the callback no-op, promise methods with the promise one.
  const std::pair<const char*, const char*> trips[] = {
      {"noop", "noop"},
      {"getEpgWithId", "noop"},
      {"getCurrentEPGById", "noop"},
      {"getCount", "noopCallback"},
      {"getCountPromise", "noop"},
      {"page", "noop"},
      {"searchOnePercent", "noop"},
      {"searchNone", "noop"},
  };
  for (const auto& [name, noop] : trips) {
    benchmark::RegisterBenchmark((std::string("BM_Script/") + name).c_str(), BM_Script, name, noop)
        ->UseManualTime();
  }

  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  host().reset();
  return 0;
}
