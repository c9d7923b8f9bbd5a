// Script values native code makes and holds across engine calls stay alive while the collector
// runs as often as the engine can make it: a module answers a callback with many freshly made
// values, and the script checks each one it receives.

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scripthost/method_export.h"
#include "tests/scripthost/host_run.h"

namespace quillmoor::scripthost::testing {
namespace {

// A collection at every few allocations that miss the allocator's fast path. Engine options hold
// for the whole process and must be set before its first context, hence at program load.
const bool kCollectorForced = jsc_options_set_uint("slowPathAllocsBetweenGCs", 2) != FALSE;

class Fresh final : public ScriptModule {};

// Answers `count` values, each made fresh: texts, and maps holding a text and a list.
void many(ScriptModule&, int64_t count, ResponseCallback callback) {
  std::vector<Value> answer;
  for (int64_t i = 0; i < count; ++i) {
    std::string label = "fresh value " + std::to_string(i);
    if (i % 2 == 0) {
      answer.push_back(Value::string(label));
    } else {
      answer.push_back(Value::map({{"n", Value::integer(i)},
                                   {"label", Value::string(label)},
                                   {"digits", Value::list({Value::string(std::to_string(i))})}}));
    }
  }
  callback(std::move(answer));
}

constexpr ExportRecord kExports[] = {
    exportMethod<"many:(Integer)count callback:(ResponseCallback)callback", &many>(),
};

ModuleClass freshClass() {
  return ModuleClass{
      .registrationName = "Fresh",
      .className = "Fresh",
      .exportTable = []() -> std::span<const ExportRecord> { return kExports; },
      .eventNames = nullptr,
      .requiresMainThreadSetup = [] { return false; },
      .create = []() -> std::shared_ptr<ScriptModule> { return std::make_shared<Fresh>(); },
  };
}

TEST(CollectorSafetyTest, CallbackArgumentsSurviveCollectionsWhileTheyAreMade) {
  ASSERT_TRUE(kCollectorForced);
  HostRunOptions options;
  options.modules = {freshClass()};
  // A collection every few allocations makes this run slow, and under a sanitizer on a busy
  // machine slower than the usual bound; the bound only guards against a hang.
  options.deadline = std::chrono::seconds(180);
  HostRun run(R"js(
    const wrong = [];
    let answered = 0;
    function check(...values) {
      values.forEach((value, i) => {
        const label = 'fresh value ' + i;
        const good = i % 2 === 0
            ? value === label
            : value && value.n === i && value.label === label && value.digits[0] === String(i);
        if (!good) wrong.push(i);
      });
      if (values.length !== 400) wrong.push('length ' + values.length);
      if (++answered === 20) console.log(wrong.length ? 'wrong: ' + wrong.slice(0, 10) : 'all intact');
    }
    for (let round = 0; round < 20; ++round) Fresh.many(400, check);
  )js",
              std::move(options));
  ASSERT_TRUE(run.run()) << "the host never ran out of work";
  EXPECT_EQ(run.errors(), std::vector<std::string>{});
  EXPECT_EQ(run.log(), std::vector<std::string>{"all intact"});
}

}  // namespace
}  // namespace quillmoor::scripthost::testing
