// One round trip through the script host: a script call, the module's method queue, a resolve
// from there, and the script continuing with the value. The method does nothing, so what is
// measured is the host's own cost.
//
//   quillmoor-bench-scripthost [Google Benchmark options]

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "bench/common/batch_latch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/scripthost/method_export.h"
#include "platform/scripthost/script_host.h"

namespace {

using namespace quillmoor;
using namespace quillmoor::scripthost;

// Opened by the script's done() at the end of each batch.
bench::BatchLatch& finish() {
  static auto* latch = new bench::BatchLatch();
  return *latch;
}

class Bench final : public ScriptModule {};

void ping(ScriptModule&, PromiseResolve resolve, PromiseReject) {
  resolve(Value());
}
void done(ScriptModule&) {
  finish().done();
}

constexpr ExportRecord kExports[] = {
    exportMethod<"ping:(PromiseResolve)resolve reject:(PromiseReject)reject", &ping>(),
    exportMethod<"done", &done>(RunsOn::kScriptThread),
};

ModuleClass benchClass() {
  return ModuleClass{
      .registrationName = "Bench",
      .className = "Bench",
      .exportTable = []() -> std::span<const ExportRecord> { return kExports; },
      .eventNames = nullptr,
      .requiresMainThreadSetup = [] { return false; },
      .create = []() -> std::shared_ptr<ScriptModule> { return std::make_shared<Bench>(); },
  };
}

class BundleFile final : public ScriptHostDelegate {
 public:
  explicit BundleFile(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> bundleLocation() override { return path_; }

 private:
  std::string path_;
};

constexpr const char* kBundle = R"js(
  globalThis.roundTrips = async (count) => {
    for (let i = 0; i < count; ++i) await Bench.ping();
    Bench.done();
  };
  Bench.done();
)js";

// A host with the Bench module, its bundle run.
std::shared_ptr<ScriptHost> startHost() {
  auto path = std::filesystem::temp_directory_path() /
              ("quillmoor-bench-" + std::to_string(getpid()) + ".js");
  std::ofstream(path) << kBundle;
  BundleFile delegate(path.string());
  ScriptHostOptions options;
  options.delegate = &delegate;
  options.mainThread = std::make_shared<RunLoop>();  // nothing here needs the main thread
  options.modules = std::vector<ModuleClass>{benchClass()};
  std::shared_ptr<ScriptHost> host = ScriptHost::create(std::move(options));
  finish().waitFor(finish().batches() + 1);
  std::filesystem::remove(path);
  return host;
}

// One round trip per iteration, started from native code (includes handing the script its task).
void BM_RoundTripFromNative(benchmark::State& state) {
  std::shared_ptr<ScriptHost> host = startHost();
  int batches = finish().batches();
  for (auto _ : state) {
    host->evaluate("roundTrips(1)");
    finish().waitFor(++batches);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripFromNative)->UseRealTime();

// Round trips awaited one after another inside the script: the host's cost per call alone.
void BM_RoundTripInScript(benchmark::State& state) {
  constexpr int kPerBatch = 200;
  std::shared_ptr<ScriptHost> host = startHost();
  int batches = finish().batches();
  for (auto _ : state) {
    host->evaluate("roundTrips(" + std::to_string(kPerBatch) + ")");
    finish().waitFor(++batches);
  }
  state.SetItemsProcessed(state.iterations() * kPerBatch);
  state.counters["per_round_trip"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPerBatch),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RoundTripInScript)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
