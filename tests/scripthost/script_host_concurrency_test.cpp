// The host under load: many script calls answered from many threads at once, events sent while
// listeners come and go, and kept answers settled from several threads. Run under the thread
// sanitizer.

#include <gtest/gtest.h>

#include <thread>

#include "tests/scripthost/host_run.h"
#include "tests/scripthost/probe_module.h"

namespace quillmoor::scripthost::testing {
namespace {

// Floods one host from a 300-round script loop whose calls are answered by promise, callback and
// event, while 300 more callbacks stay unanswered until native threads call them. The test first
// serves the host until all of those are kept, then four threads answer them, and a last run
// drains what is left. Only after that can the script's outer Promise.all settle and log the
// totals.
TEST(ScriptHostConcurrencyTest, ManyCallsAnsweredFromManyThreads) {
  Probe::reset();
  HostRunOptions options;
  options.modules = {Probe::moduleClass(), Probe::plainClass()};
  HostRun run(R"js(
    const events = new ModuleEvents(Probe);
    let heard = 0;
    const subscription = events.subscribe('tick', () => ++heard);
    const calls = [];
    const kept = [];
    for (let i = 0; i < 300; ++i) {
      calls.push(Probe.resolveElsewhere(i % 3));
      calls.push(Probe.ordered(i));
      calls.push(Probe.emit('tick', {i}));
      calls.push(new Promise((resolve) => Probe.spread((...args) => resolve(args.length))));
      calls.push(PlainProbe.whereAmI());
      kept.push(new Promise((resolve) => Probe.keepCallback(resolve)));
    }
    Promise.all([Promise.all(calls), Promise.all(kept)]).then(([answers, keptAnswers]) => {
      let ordered = 0;
      for (let i = 0; i < answers.length; i += 5) {
        if (answers[i + 1] !== ordered++) throw new Error(`call ${ordered} out of order`);
        if (answers[i + 3] !== 4) throw new Error('spread lost arguments');
      }
      const threads = new Set(keptAnswers);
      console.log('answers', answers.length, 'events', heard, 'kept', keptAnswers.length,
                  'from', threads.size, 'threads');
      subscription.remove();
    });
  )js",
              options);
  ProbeState& state = Probe::state();
  ASSERT_TRUE(run.runUntil([&] {
    // A module thread may still be adding callbacks, so the count is read under the lock.
    std::lock_guard lock(state.mutex);
    return state.keptCallbacks.size() == 300;
  }));
  std::vector<std::thread> answering;
  for (int t = 0; t < 4; ++t) {
    answering.emplace_back([&state, t] {
      // No lock is taken: all 300 callbacks are in by now, and no two strides share an index.
      // Thread 1, for example, takes 1, 5, 9 and so on up to 297.
      for (size_t i = t; i < 300; i += 4) state.keptCallbacks[i]({Value::integer(t)});
    });
  }
  for (std::thread& thread : answering) thread.join();
  ASSERT_TRUE(run.run());
  EXPECT_TRUE(run.scriptErrors().empty());
  // Each of the 300 rounds pushes 5 calls, hence 1500. A kept callback answers with its thread's
  // number, so the set ends up holding 0 to 3.
  EXPECT_EQ(run.log(), std::vector<std::string>{"answers 1500 events 300 kept 300 from 4 threads"});
  EXPECT_FALSE(state.overlapped);
  ScriptHost::Statistics statistics = run.host().statistics();
  EXPECT_EQ(statistics.pendingAnswers, 0u);
  EXPECT_EQ(statistics.heldScriptValues, 0u);
  Probe::reset();
}

}  // namespace
}  // namespace quillmoor::scripthost::testing
