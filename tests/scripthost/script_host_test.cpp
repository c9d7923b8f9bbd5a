// The script host end to end: real JavaScript calling the Probe module through real promises and
// callbacks, on the threads the host promises.

#include "platform/scripthost/script_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "platform/scripthost/root_view.h"
#include "tests/scripthost/host_run.h"
#include "tests/scripthost/probe_module.h"

namespace quillmoor::scripthost::testing {
namespace {

using Lines = std::vector<std::string>;

// Each test hands a bundle of JavaScript to a HostRun, lets the host work until it is idle or a
// condition holds, and then compares what the script wrote to the console, what the probe entries
// recorded and what the host still counts as held or pending. The probe state is process-wide, so
// the fixture clears it around each test, and no two of these tests may run at once in one
// process.
class ScriptHostTest : public ::testing::Test {
 protected:
  void SetUp() override { Probe::reset(); }
  // TearDown runs before the fixture's members are destroyed, so a host held in run_ is still
  // there when reset() drops the kept answers and joins the worker threads. A HostRun that is
  // local to a test body is already gone by then.
  void TearDown() override { Probe::reset(); }

  // The two classes differ where it matters to the host: Probe declares events and asks for
  // main-thread set-up, PlainProbe does neither. Each call builds fresh options, so a test may
  // change its copy without touching another's.
  static HostRunOptions probes() {
    HostRunOptions options;
    options.modules = {Probe::moduleClass(), Probe::plainClass()};
    return options;
  }
  // Runs `bundle` with both probes until the host is idle; answers the console's log lines.
  Lines runToIdle(const std::string& bundle, HostRunOptions options = probes()) {
    // The run is stored in the fixture and not in a local, so that a test can still ask
    // run_->host() for its statistics or modules after the log has been returned.
    run_ = std::make_unique<HostRun>(bundle, std::move(options));
    EXPECT_TRUE(run_->run()) << "the host never ran out of work";
    // One line on the console's error stream fails the test, warnings included, because
    // console.warn writes there too. A test that expects warnings or script errors therefore has
    // to build its own HostRun and not go through this helper.
    for (const std::string& line : run_->errors()) ADD_FAILURE() << "console error: " << line;
    return run_->log();
  }

  std::unique_ptr<HostRun> run_;
};

TEST_F(ScriptHostTest, ModulesAreGlobalsWithMethodsInExportOrder) {
  Lines log = runToIdle(R"js(
    console.log(Object.keys(Probe).join(","));
    console.log(Object.keys(PlainProbe).join(","));
    console.log(typeof Probe.text, Probe.integer.name);
  )js");
  ASSERT_EQ(log.size(), 3u);
  // The whole list is compared as one text, so adding, removing or reordering an export of Probe
  // changes this expectation. The two listener methods come after the module's own exports.
  EXPECT_EQ(log[0],
            "text,integer,number,flag,map,list,any,spread,twice,promiseTwice,dropCallback,"
            "dropPromise,keepCallback,keepPromise,rejectWith,resolveElsewhere,ordered,throwing,"
            "emit,listeners,renamed,startListening,stopListening");
  EXPECT_EQ(log[1], "sum,whereAmI");  // declares no events: no listener methods
  EXPECT_EQ(log[2], "function integer");
}

// What each entry receives for what the script passes.
TEST_F(ScriptHostTest, ArgumentsReachTheEntryConverted) {
  struct Case {
    const char* call;
    Value received;
  };
  // Integers are cut toward zero, so 2.9 gives 2, -2.9 gives -2 and -0.5 gives 0. The lowest
  // 64-bit value, -2^63, is exact as a double and is accepted. The text with a zero character
  // needs its explicit length: one byte for h, two for the accented letter, one zero byte and four
  // for the emoji make 8, where a plain C string would end after three.
  const Case cases[] = {
      {"integer(2.9)", Value::integer(2)},
      {"integer(-2.9)", Value::integer(-2)},
      {"integer(-0.5)", Value::integer(0)},
      {"integer(7)", Value::integer(7)},
      {"integer(-9223372036854775808)", Value::integer(INT64_MIN)},
      {"text('')", Value::string("")},
      {"text(null)", Value::null()},
      {"text(undefined)", Value::null()},
      {"text('h\\u00e9\\u0000\\ud83d\\ude00')",
       Value::string(std::string("h\xc3\xa9\0\xf0\x9f\x98\x80", 8))},
      {"text('\\ud800')", Value::string("\xef\xbf\xbd")},  // a lone surrogate
      {"number(NaN)", Value::number(std::numeric_limits<double>::quiet_NaN())},
      {"number(-0.25)", Value::number(-0.25)},
      {"flag(false)", Value::boolean(false)},
      {"map({b: 1, a: [true, null, 2.5], c: {}})",
       Value::map({{"b", Value::integer(1)},
                   {"a", Value::list({Value::boolean(true), Value::null(), Value::number(2.5)})},
                   {"c", Value::map({})}})},
      {"map(null)", Value::null()},
      {"list([])", Value::list({})},
      {"list(undefined)", Value::null()},
      {"any('x')", Value::string("x")},
      {"any(undefined)", Value::null()},
  };
  // The calls are awaited one after another inside one async function, so the value recorded at
  // position i belongs to case i. If one call failed, the function would stop there and the size
  // check below would catch the missing entries.
  std::string bundle = "(async () => {\n";
  for (const Case& c : cases) bundle += "  await Probe." + std::string(c.call) + ";\n";
  bundle += "})();\n";
  runToIdle(bundle);
  ProbeState& state = Probe::state();
  ASSERT_EQ(state.received.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].call);
    const Value& received = state.received[i];
    // NaN is unequal to itself as a double, so this row is settled with isnan on both sides and
    // does not depend on how Value compares numbers.
    if (cases[i].received.isNumber() && std::isnan(cases[i].received.asNumber())) {
      EXPECT_TRUE(received.isNumber() && std::isnan(received.asNumber()));
      continue;
    }
    // The kind is checked beside the value, so the table tells an integer from a number of the
    // same amount without relying on what == says about such a pair.
    EXPECT_EQ(received.kind(), cases[i].received.kind()) << received.toJson();
    EXPECT_EQ(received, cases[i].received) << received.toJson();
  }
}

TEST_F(ScriptHostTest, WrongArgumentsThrowATypeErrorAtTheCall) {
  // The second text of each pair is only a part of the message to look for; at least one row for
  // most kinds of refusal spells out the module, method, argument position and parameter name. The
  // value 2 ** 63 is one past the largest signed 64-bit integer, and JavaScript prints it as
  // 9223372036854776000. The object that contains itself is stopped by the nesting limit, since
  // following it would have no end.
  const std::pair<const char*, const char*> cases[] = {
      {"Probe.integer(NaN)",
       "Probe.integer: argument 1 (value) must be a finite number within the signed 64-bit range, "
       "got NaN"},
      {"Probe.integer(Infinity)", "within the signed 64-bit range, got Infinity"},
      {"Probe.integer(2 ** 63)", "within the signed 64-bit range, got 9223372036854776000"},
      {"Probe.integer('1')",
       "Probe.integer: argument 1 (value) must be a finite number, got string"},
      {"Probe.integer(null)", "must be a finite number, got null"},
      {"Probe.integer()", "Probe.integer: expected 1 argument (value), got 0"},
      {"Probe.integer(1, 2)", "Probe.integer: expected 1 argument (value), got 2"},
      {"Probe.text(5)", "Probe.text: argument 1 (value) must be a string or null, got number"},
      {"Probe.text({})", "must be a string or null, got object"},
      {"Probe.flag(0)", "must be a boolean, got number"},
      {"Probe.number('3')", "must be a number, got string"},
      {"Probe.map([1])", "must be an object or null, got array"},
      {"Probe.list({})", "must be an array or null, got object"},
      {"Probe.any(() => 1)", "cannot be converted: a function cannot be passed to native code"},
      {"Probe.any(Symbol('s'))", "cannot be converted: a symbol cannot be passed to native code"},
      {"(() => { const o = {}; o.self = o; Probe.any(o); })()", "nested too deeply"},
      {"Probe.spread()", "Probe.spread: expected 1 argument (callback), got 0"},
      {"Probe.spread('f')", "Probe.spread: argument 1 (callback) must be a function, got string"},
      {"Probe.listeners(1)", "Probe.listeners: expected 0 arguments, got 1"},
      {"PlainProbe.sum(1)", "PlainProbe.sum: expected 2 arguments (a, b), got 1"},
  };
  std::string bundle;
  for (const auto& [call, message] : cases) {
    // Each call has a try block of its own, so a throw does not skip the cases after it and line i
    // of the log answers case i. The error must be thrown at the call: a returned promise that
    // rejected later would let the script go on to log 'no error'.
    bundle += "try { " + std::string(call) +
              "; console.log('no error'); } catch (e) { console.log(e instanceof TypeError, "
              "e.message); }\n";
  }
  Lines log = runToIdle(bundle);
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. It shows that the script saw e instanceof TypeError as true.
    EXPECT_EQ(log[i].rfind("true ", 0), 0u) << log[i];
    EXPECT_NE(log[i].find(cases[i].second), std::string::npos) << log[i];
  }
  // A refused call reaches no entry and holds nothing.
  EXPECT_TRUE(Probe::state().received.empty());
  ScriptHost::Statistics statistics = run_->host().statistics();
  EXPECT_EQ(statistics.heldScriptValues, 0u);
  EXPECT_EQ(statistics.pendingAnswers, 0u);
}

TEST_F(ScriptHostTest, AnswersArriveOnceWithTheirValues) {
  Lines log = runToIdle(R"js(
    Probe.spread((...args) => console.log('spread', args.length, JSON.stringify(args)));
    Probe.twice((...args) => console.log('twice', JSON.stringify(args)));
    Probe.promiseTwice().then((v) => console.log('promiseTwice', v), (e) => console.log('rejected', e.message));
    Probe.rejectWith('E_CODE', 'went wrong').catch((e) => console.log('rejectWith', e instanceof Error, e.code, e.message));
    Probe.text('x').then((v) => console.log('text', JSON.stringify(v)));
    Probe.any({list: [1, 'two', {three: null}]}).then((v) => console.log('any', JSON.stringify(v)));
    Probe.renamed().then((v) => console.log('renamed', v));
    console.log('sum', PlainProbe.sum(2, 3.5));
  )js");
  // Callbacks and promise answers of separate calls have no order the test wants to fix, so the
  // lines are sorted before the comparison. The comparison is still exact in number: a second
  // answer from twice or promiseTwice would add a line and fail it.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (Lines{
                     "any {\"list\":[1,\"two\",{\"three\":null}]}",
                     "promiseTwice first",
                     "rejectWith true E_CODE went wrong",
                     "renamed renamed",
                     "spread 4 [1,\"two\",null,true]",
                     "sum 5.5",
                     "text {\"present\":true,\"text\":\"x\"}",
                     "twice [\"first\"]",
                 }));
}

TEST_F(ScriptHostTest, PromisesResolvedFromOtherThreadsReachTheScript) {
  Lines log = runToIdle(R"js(
    Promise.all([Probe.resolveElsewhere(30), Probe.resolveElsewhere(1), Probe.resolveElsewhere(10)])
      .then((values) => console.log(values.join(',')));
  )js");
  // Promise.all places each value by the position of its promise, so the result is 30,1,10 in
  // whatever order the three answers come in.
  EXPECT_EQ(log, Lines{"30,1,10"});
}

TEST_F(ScriptHostTest, DroppedAnswersAreReleasedAndDoNotKeepTheHostBusy) {
  Lines log = runToIdle(R"js(
    Probe.dropCallback(() => console.log('never'));
    Probe.dropPromise().then(() => console.log('never'), () => console.log('never'));
    Probe.throwing(() => console.log('never'));
    setTimeout(() => console.log('still running'), 5);
  )js");
  // The timer's line shows that the script carried on after the unanswered calls. Had a dropped
  // callback or promise stayed pending, the run would not have become idle; had it been settled in
  // either direction, a 'never' line would stand here. The zero counts then show that the
  // functions behind the answers were let go as well.
  EXPECT_EQ(log, Lines{"still running"});
  ScriptHost::Statistics statistics = run_->host().statistics();
  EXPECT_EQ(statistics.pendingCalls, 0u);
  EXPECT_EQ(statistics.pendingAnswers, 0u);
  EXPECT_EQ(statistics.heldScriptValues, 0u);
}

TEST_F(ScriptHostTest, KeptAnswersHoldTheHostUntilAnswered) {
  HostRun run(R"js(
    Probe.keepCallback((a, b) => console.log('callback', a, b));
    Probe.keepPromise().then((v) => console.log('promise', JSON.stringify(v)));
  )js",
              probes());
  ProbeState& state = Probe::state();
  // The probe's entries run on another thread and fill these lists there, so the condition reads
  // them under the state's mutex. It waits for both, because the bundle makes two separate calls.
  auto kept = [&] {
    std::lock_guard lock(state.mutex);
    return state.keptCallbacks.size() == 1 && state.keptPromises.size() == 1;
  };
  ASSERT_TRUE(run.runUntil(kept));
  ScriptHost::Statistics statistics = run.host().statistics();
  // A promise is one pending answer but two held functions, while a callback is one of each. That
  // is why the two counts differ here, 2 against 3.
  EXPECT_EQ(statistics.pendingAnswers, 2u);
  EXPECT_EQ(statistics.heldScriptValues, 3u);  // the callback, resolve and reject
  // The answers are given from a thread that belongs neither to the host nor to the test's main
  // loop. Joining it first means that both answers have been handed over before run() waits for
  // the host to become idle.
  std::thread([&] {
    state.keptCallbacks[0]({Value::integer(1), Value::string("b")});
    state.keptPromises[0].resolve(Value::list({Value::boolean(true)}));
  }).join();
  ASSERT_TRUE(run.run());
  EXPECT_EQ(run.log(), (Lines{"callback 1 b", "promise [true]"}));
  EXPECT_EQ(run.host().statistics().heldScriptValues, 0u);
}

TEST_F(ScriptHostTest, AnswersThatOutliveTheHostDoNothing) {
  {
    // The inner block ends the host's life while the probe state still holds a callback and a
    // promise. Waiting for the promise alone is enough, because a module's calls run in arrival
    // order and keepCallback was called first.
    HostRun run("Probe.keepCallback(() => {}); Probe.keepPromise();", probes());
    ASSERT_TRUE(run.runUntil([] {
      std::lock_guard lock(Probe::state().mutex);
      return Probe::state().keptPromises.size() == 1;
    }));
  }
  ProbeState& state = Probe::state();
  state.keptCallbacks[0]({Value::integer(1)});
  state.keptPromises[0].reject("E", "late");
  state.keptCallbacks.clear();
  state.keptPromises.clear();  // dropped after the host: nothing to release any more
}

TEST_F(ScriptHostTest, MethodsRunOneAtATimeInArrivalOrderOffTheScriptThread) {
  runToIdle(R"js(
    const calls = [];
    for (let i = 0; i < 40; ++i) calls.push(Probe.ordered(i));
    Promise.all(calls).then(() => PlainProbe.whereAmI());
  )js");
  ProbeState& state = Probe::state();
  // The forty ordered calls and the one whereAmI make 41 records. whereAmI is called only after
  // all forty promises have resolved, so its record is the last one, which the comparison of the
  // first and last thread below depends on.
  ASSERT_EQ(state.received.size(), 41u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(state.received[i], Value::integer(i));
  EXPECT_FALSE(state.overlapped);
  std::thread::id mainThread = std::this_thread::get_id();
  for (std::thread::id id : state.callThreads) EXPECT_NE(id, mainThread);
  // Each module has its own queue.
  EXPECT_NE(state.callThreads.back(), state.callThreads.front());
}

TEST_F(ScriptHostTest, MainThreadModulesAreMadeOnTheMainThreadBeforeTheBundle) {
  Lines log = runToIdle("Probe.listeners().then((n) => console.log('ready', n));");
  EXPECT_EQ(log, Lines{"ready 0"});
  ProbeState& state = Probe::state();
  // PlainProbe has a creation thread although this bundle never calls it, so being listed in the
  // options is enough for a module to be made. The test's own thread serves the main loop inside
  // runToIdle, which is why its id stands for the main thread in the next two checks.
  ASSERT_TRUE(state.createdOn && state.plainCreatedOn);
  EXPECT_EQ(*state.createdOn, std::this_thread::get_id());
  EXPECT_NE(*state.plainCreatedOn, std::this_thread::get_id());
  EXPECT_TRUE(std::dynamic_pointer_cast<Probe>(run_->host().module("Probe")));
  // Asking for a name that no module has gives an empty pointer and not an error.
  EXPECT_FALSE(run_->host().module("Nothing"));
}

TEST_F(ScriptHostTest, WithoutMainThreadModulesTheBundleNeedsNoMainLoop) {
  HostRunOptions options;
  // Leaving Probe out is the point of the set-up: with it, the host would need the main loop to
  // make the module, and the wait below would not finish.
  options.modules = {Probe::plainClass()};
  HostRun run("PlainProbe.sum(1, 2);", options);
  // The main thread's loop is never served in this test.
  ASSERT_TRUE(run.waitUntilIdle()) << "the bundle waited for the main thread";
  EXPECT_TRUE(run.host().statistics().bundleFinished);
  // sum records its own name and not its arguments, so one text is all that is expected. It proves
  // that the entry really ran, beyond the bundle having finished.
  EXPECT_EQ(Probe::state().received, std::vector<Value>{Value::string("sum")});
}

TEST_F(ScriptHostTest, TimersAndMicrotasks) {
  Lines log = runToIdle(R"js(
    // Made in the order of their delays, so that their deadlines keep that order however long
    // a busy machine takes between two statements.
    setTimeout((a, b) => console.log('t0', a, b), 0, 'x', 2);
    const cleared = setTimeout(() => console.log('never'), 1);
    clearTimeout(cleared);
    clearTimeout(12345);
    Promise.resolve().then(() => console.log('microtask'));
    let n = 0;
    const interval = setInterval(() => {
      console.log('interval', ++n);
      if (n === 3) clearInterval(interval);
    }, 2);
    const self = setTimeout(() => { clearTimeout(self); console.log('self'); }, 10);
    setTimeout(() => console.log('t20'), 20);
    try { setTimeout('code', 1); } catch (e) { console.log(e.name, e.message); }
    console.log('sync', typeof cleared);
  )js");
  // The first two lines come from the bundle's top level, although timers were set before them: a
  // refused setTimeout throws at once, and 'sync' is the last statement. The microtask follows
  // when the top level has ended, and only then may the timer with no delay run.
  EXPECT_EQ(log[0], "TypeError setTimeout: the callback must be a function");
  EXPECT_EQ(log[1], "sync number");
  EXPECT_EQ(log[2], "microtask");
  EXPECT_EQ(log[3], "t0 x 2");
  // The interval's ticks are re-armed after each run, so a loaded machine may let "self" (10 ms)
  // overtake the third tick; what timers promise is the order within each and by deadline.
  Lines rest(log.begin() + 4, log.end());
  // The remaining lines are split by kind and each kind is checked for its own order. The one-shot
  // timers must keep the order of their deadlines, 10 ms before 20 ms, wherever the interval's
  // ticks fall between them.
  Lines intervals, oneShots;
  for (const auto& line : rest)
    (line.rfind("interval", 0) == 0 ? intervals : oneShots).push_back(line);
  EXPECT_EQ(intervals, (Lines{"interval 1", "interval 2", "interval 3"}));
  EXPECT_EQ(oneShots, (Lines{"self", "t20"}));
  // No timer may be left: the interval was cleared from inside its own callback, and 'self'
  // cleared an id that was already running. Clearing the unknown id 12345 did nothing either.
  EXPECT_EQ(run_->host().statistics().timers, 0u);
}

// A monotonic clock in milliseconds with a fraction; a timer's delay has passed on it when the
// timer runs.
TEST_F(ScriptHostTest, PerformanceNowIsAMonotonicClockFinerThanAMillisecond) {
  // The loop takes at least 1000 readings and goes on, up to ten million, until one has a
  // fraction, so a coarse clock on a fast machine gets enough time to show one. Equal neighbouring
  // readings are allowed; only a smaller one counts as backwards. The timer is measured from
  // start, which was read before it was set, so the elapsed time cannot be less than its delay.
  Lines log = runToIdle(R"js(
    const start = performance.now();
    let last = start, backwards = 0, fraction = false;
    for (let i = 0; i < 1000 || (!fraction && i < 10000000); ++i) {
      const now = performance.now();
      if (now < last) ++backwards;
      if (now !== Math.trunc(now)) fraction = true;
      last = now;
    }
    console.log(typeof start, start >= 0, backwards, fraction);
    setTimeout(() => console.log('after 10 ms', performance.now() - start >= 10), 10);
  )js");
  EXPECT_EQ(log, (Lines{"number true 0 true", "after 10 ms true"}));
}

// Delays are read as browsers read them: a signed 32-bit count of milliseconds (2^31 wraps round to
// a negative, that is no, delay), with conversion errors passed to the caller.
TEST_F(ScriptHostTest, TimerDelaysAreReadAsBrowsersReadThem) {
  // As a signed 32-bit count, 2^31 becomes -2147483648 and fires without delay, as -5 does, while
  // 2^32 + 1 becomes 1 and fires after a millisecond. Hence the one written second is expected
  // last. The refused delays throw at the call and so are logged before any timer; a timer that
  // was accepted by mistake would be cleared at once and log 'accepted'.
  Lines log = runToIdle(R"js(
    const started = Date.now();
    setTimeout(() => console.log('2^31 fired', Date.now() - started < 60000), 2 ** 31);
    setTimeout(() => console.log('2^32 + 1 fired'), 2 ** 32 + 1);
    setTimeout(() => console.log('-5 fired'), -5);
    const throwing = { valueOf() { throw new Error('no number'); } };
    for (const [what, delay] of [['valueOf', throwing], ['BigInt', 5n]]) {
      for (const set of [setTimeout, setInterval]) {
        try {
          clearTimeout(set(() => console.log('never'), delay));
          console.log(what, set.name, 'accepted');
        } catch (error) {
          console.log(what, set.name, error.name);
        }
      }
    }
  )js");
  EXPECT_EQ(log, (Lines{"valueOf setTimeout Error", "valueOf setInterval Error",
                        "BigInt setTimeout TypeError", "BigInt setInterval TypeError",
                        "2^31 fired true", "-5 fired", "2^32 + 1 fired"}));
  // A call that throws while reading its delay has already been given a callback. The count shows
  // that no such callback stays held.
  EXPECT_EQ(run_->host().statistics().heldScriptValues, 0u);
}

// The engine's WebAssembly and FinalizationRegistry settle on a task loop of the engine's own,
// which the host does not run: they are absent rather than present and silent. What settles on
// the host's loop works.
TEST_F(ScriptHostTest, EngineFeaturesThatWouldNeverSettleAreAbsent) {
  // typeof alone would also say 'undefined' for a global that exists with that value, so the in
  // operator checks that the name itself is gone. WeakRef and await are used beside them to show
  // that what remains still works after a turn of the microtask queue.
  Lines log = runToIdle(R"js(
    console.log(typeof WebAssembly, 'WebAssembly' in globalThis,
                typeof FinalizationRegistry, 'FinalizationRegistry' in globalThis);
    const target = {};
    const weak = new WeakRef(target);
    (async () => {
      await null;
      console.log('awaited', weak.deref() === target, typeof Atomics.load);
    })();
  )js");
  EXPECT_EQ(log, (Lines{"undefined false undefined false", "awaited true function"}));
}

TEST_F(ScriptHostTest, ConsoleLevelsAndFormatting) {
  HostRun run(R"js(
    console.log('text', 1, 2.5, true, null, undefined, {a: [1, 'b']}, [1, 2], function named() {},
                Symbol('s'), Symbol());
    console.info('info');
    console.warn('warn');
    console.error('error', new TypeError('bad'));
  )js",
              probes());
  ASSERT_TRUE(run.run());
  // Texts are written bare and the other values in a readable form: objects and arrays as JSON,
  // functions and symbols by name. log and info share one stream, warn and error the other.
  EXPECT_EQ(
      run.log(),
      (Lines{"text 1 2.5 true null undefined {\"a\":[1,\"b\"]} [1,2] [Function named] Symbol(s) "
             "Symbol()",
             "info"}));
  EXPECT_EQ(run.errors(), (Lines{"warn", "error TypeError: bad"}));
  // Passing an Error to console.error only writes it; it is not a script error and does not end
  // the run.
  EXPECT_TRUE(run.scriptErrors().empty());
}

// The first uncaught exception or unhandled rejection is the one report, and after it no script
// code acts: later timers, answers, mounts and microtasks of the same turn write nothing and call
// nothing. Each bundle leaves work behind that would log "too late" if it ran.
TEST_F(ScriptHostTest, TheFirstScriptErrorEndsTheRun) {
  // This is put in front of each case's bundle, so both pieces of work exist before the error
  // happens. The 30 ms timer is later than the 1 ms timers that throw, and the kept callback is
  // still unanswered at the end of the run.
  const std::string leftBehind = R"js(
    setTimeout(() => console.log('too late: timer'), 30);
    Probe.keepCallback(() => console.log('too late: answer'));
  )js";
  struct Case {
    const char* name;
    const char* bundle;
    ScriptError::Kind kind;
    const char* report;  // the report's first line
  };
  using K = ScriptError::Kind;
  // The first case leaves most behind: a registered component, a microtask and, inside it, a
  // module call. The last case has two timers with the same delay, and only the first one's error
  // may be reported. Thrown values need not be errors: a symbol and a plain number are reported as
  // text.
  const Case cases[] = {
      {"the bundle's top level",
       "rootComponents.register('quillmoor', () => console.log('too late: mounted'));"
       "Promise.resolve().then(() => { console.log('too late: microtask'); Probe.any(1); });"
       "throw new Error('in the bundle');",
       K::kUncaughtException, "Uncaught Error: in the bundle"},
      {"a timer", "setTimeout(() => { throw new Error('in a timer'); }, 1);", K::kUncaughtException,
       "Uncaught Error: in a timer"},
      {"a callback", "Probe.spread(() => { throw new RangeError('in a callback'); });",
       K::kUncaughtException, "Uncaught RangeError: in a callback"},
      {"an async function", "(async () => { throw new TypeError('in an async function'); })();",
       K::kUnhandledRejection, "Unhandled promise rejection: TypeError: in an async function"},
      {"a symbol", "setTimeout(() => { throw Symbol('boom'); }, 1);", K::kUncaughtException,
       "Uncaught Symbol(boom)"},
      {"a root component", "rootComponents.register('quillmoor', () => { throw new Error('x'); });",
       K::kUncaughtException, "Uncaught Error: x"},
      {"a second error", "setTimeout(() => { throw 1; }, 1); setTimeout(() => { throw 2; }, 1);",
       K::kUncaughtException, "Uncaught 1"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // The condition below waits for exactly one kept callback, so none may be left from the case
    // before.
    Probe::reset();
    HostRun run(leftBehind + each.bundle, probes());
    // Where the bundle registers the root component, it is asked for and must not run.
    std::shared_ptr<RootView> view;
    if (std::string(each.bundle).find("rootComponents") != std::string::npos) {
      view = RootView::create(run.sharedHost(), "quillmoor", Value());
    }
    // A kept answer that arrives after the end is released unanswered.
    auto settled = [&] {
      // Three things end at different times and on different threads: the error report, the
      // arrival of keepCallback at its entry and the view's change of state. All of them are
      // awaited, so that the checks below do not run while one is still on its way.
      std::lock_guard lock(Probe::state().mutex);
      return !run.scriptErrors().empty() && Probe::state().keptCallbacks.size() == 1 &&
             (!view || view->state() != RootView::State::kLoading);
    };
    ASSERT_TRUE(run.runUntil(settled));
    {
      std::lock_guard lock(Probe::state().mutex);
      // This works because keepCallback stores its callback without adding to received. An entry
      // here could come only from the call in the first case's microtask, which must not run.
      EXPECT_TRUE(Probe::state().received.empty()) << "a module method ran after the end";
    }
    // The kept answer, dropped now, is released without being called.
    Probe::reset();
    // The function behind the answer belongs to the script engine, so its release may complete
    // after reset() has returned. The test waits for the count and does not read it once.
    ASSERT_TRUE(run.runUntil([&] { return run.host().statistics().heldScriptValues == 0; }));
    EXPECT_TRUE(run.log().empty()) << run.log().front();
    ASSERT_EQ(run.scriptErrors().size(), 1u) << run.scriptErrors()[1].message;
    const ScriptError error = run.scriptErrors()[0];
    EXPECT_EQ(error.kind, each.kind);
    // Only the first line is compared, because a stack may follow it. A report without a line
    // break, such as 'Uncaught 1', gives npos from find, and substr then returns the whole text.
    EXPECT_EQ(error.message.substr(0, error.message.find('\n')), each.report);
    EXPECT_EQ(run.errors(), Lines{error.message});  // on the console's error stream too
    EXPECT_EQ(run.host().statistics().timers, 0u);
    if (view) {
      EXPECT_EQ(view->state(), RootView::State::kFailed);
    }
  }
}

TEST_F(ScriptHostTest, ReportsSayWhereTheErrorHappened) {
  HostRun thrown("\n\n  null.property;", probes());
  ASSERT_TRUE(thrown.run());
  ASSERT_EQ(thrown.scriptErrors().size(), 1u);
  EXPECT_NE(
      thrown.scriptErrors()[0].message.find("\n    at global code@" + thrown.bundlePath() + ":3:"),
      std::string::npos)
      << thrown.scriptErrors()[0].message;
  // The host's own function around the bundle must not show up in the stack the user reads.
  EXPECT_EQ(thrown.scriptErrors()[0].message.find("quillmoorHostEntry"), std::string::npos);

  // A syntax error has no stack; the report names the file and the line.
  HostRun unparsable("let a = 1;\nlet b = ;\n", probes());
  ASSERT_TRUE(unparsable.run());
  ASSERT_EQ(unparsable.scriptErrors().size(), 1u);
  EXPECT_EQ(unparsable.scriptErrors()[0].message,
            "Uncaught SyntaxError: Unexpected token ';'\n    at " + unparsable.bundlePath() + ":2");
}

TEST_F(ScriptHostTest, HandledRejectionsAndCaughtErrorsDoNotEndTheRun) {
  Lines log = runToIdle(R"js(
    Promise.reject(new Error('handled')).catch(() => console.log('caught'));
    try { Probe.text(1, 2); } catch (error) { console.log(error.name); }
    setTimeout(() => console.log('after'), 5);
  )js");
  // The order is that of the turns: the caught TypeError is logged by the top level, the
  // rejection's handler runs as a microtask after it, and the timer fires last. Its line shows
  // that the run went on.
  EXPECT_EQ(log, (Lines{"TypeError", "caught", "after"}));
}

// The runtime's globals refuse a wrong argument with a TypeError that names the global and what
// was wrong; a wrong timer id clears nothing, without complaint.
TEST_F(ScriptHostTest, GlobalsSayWhichArgumentWasWrong) {
  Lines log = runToIdle(R"js(
    const calls = [
      () => setInterval(undefined, 5),
      () => setTimeout(() => {}, 5n),
      () => setInterval(() => {}, 5n),
      () => endRun('2'),
      () => endRun(),
      () => clearTimeout('1'),
      () => clearInterval({}),
    ];
    for (const call of calls) {
      try { call(); console.log('accepted'); } catch (e) { console.log(e.name, e.message); }
    }
  )js");
  // The texts '2' and '1' are not converted to numbers: endRun refuses the one, and clearTimeout
  // ignores the other. That all seven lines appear also shows that a refused endRun does not end
  // the run.
  EXPECT_EQ(log, (Lines{"TypeError setInterval: the callback must be a function",
                        "TypeError setTimeout: the delay must be a number, not a BigInt",
                        "TypeError setInterval: the delay must be a number, not a BigInt",
                        "TypeError endRun: the status must be an integer from 0 to 255",
                        "TypeError endRun: the status must be an integer from 0 to 255", "accepted",
                        "accepted"}));
}

TEST_F(ScriptHostTest, TheScriptMayEndTheRunWithAStatus) {
  HostRunOptions options = probes();
  std::vector<int> ended;
  // The five bad values cover both ends of the range (256 and -1), a fraction, a text and a
  // missing value. endRun(2) then stops the script in the middle of its top level, so neither the
  // next statement nor the second endRun is reached, and the status stays 2.
  HostRun run(R"js(
    for (const bad of [256, -1, 1.5, '2', undefined]) {
      try { endRun(bad); } catch (error) { console.log(error.name); }
    }
    setTimeout(() => console.log('too late: timer'), 1);
    Promise.resolve().then(() => console.log('too late: microtask'));
    console.log('ending');
    endRun(2);
    console.log('too late: after endRun');
    endRun(3);
  )js",
              options);
  ASSERT_TRUE(run.run());
  EXPECT_EQ(run.log(),
            (Lines{"TypeError", "TypeError", "TypeError", "TypeError", "TypeError", "ending"}));
  EXPECT_EQ(run.endStatus(), 2);
  EXPECT_TRUE(run.scriptErrors().empty());
  EXPECT_EQ(run.host().statistics().timers, 0u);
}

TEST_F(ScriptHostTest, AMissingBundleIsReportedAndNothingRuns) {
  HostRunOptions options = probes();
  // The source is still passed to the run but is not there for the host to load. The host must
  // nevertheless become idle, so that a caller waiting for it is not left hanging.
  options.withBundle = false;
  HostRun run("console.log('never')", options);
  ASSERT_TRUE(run.run());
  ASSERT_EQ(run.scriptErrors().size(), 1u);
  EXPECT_EQ(run.scriptErrors()[0].kind, ScriptError::Kind::kBundleUnavailable);
  EXPECT_TRUE(run.log().empty());
}

TEST_F(ScriptHostTest, TheBundleMayLieAtAFileUrl) {
  HostRunOptions options = probes();
  // The function turns the bundle's path into a file URL and writes each space as %20, so the host
  // has to decode the URL before it opens the file. Other characters are passed on unchanged.
  options.location = [](const std::string& path) {
    std::string url = "file://";
    for (char c : path) url += c == ' ' ? std::string("%20") : std::string(1, c);
    return url;
  };
  EXPECT_EQ(runToIdle("console.log('ran');", options), Lines{"ran"});

  // Neither a web address nor a file URL that names another host is loaded. Both are reported just
  // as a missing bundle is, and the script does not start.
  for (const char* elsewhere : {"http://127.0.0.1:9/main.jsbundle", "file://host/main.jsbundle"}) {
    SCOPED_TRACE(elsewhere);
    options.location = [elsewhere](const std::string&) { return std::string(elsewhere); };
    HostRun run("console.log('never');", options);
    ASSERT_TRUE(run.run());
    ASSERT_EQ(run.scriptErrors().size(), 1u);
    EXPECT_EQ(run.scriptErrors()[0].kind, ScriptError::Kind::kBundleUnavailable);
    EXPECT_TRUE(run.log().empty());
  }
}

TEST_F(ScriptHostTest, EventsReachSubscribersOnly) {
  Lines log = runToIdle(R"js(
    const events = new ModuleEvents(Probe);
    console.log(events.eventNames.join(','));
    (async () => {
      await Probe.emit('tick', 'unheard');
      const first = events.subscribe('tick', (body) => console.log('first', JSON.stringify(body)));
      const second = events.subscribe('tick', (body) => console.log('second', JSON.stringify(body)));
      console.log('listeners', await Probe.listeners());
      await Probe.emit('tick', {n: 1});
      await Probe.emit('tock', 'nobody listens to tock');
      first.remove();
      first.remove();
      console.log('listeners', await Probe.listeners());
      await Probe.emit('tick', [2]);
      second.remove();
      console.log('listeners', await Probe.listeners());
      await Probe.emit('tick', 'unheard');
      for (const bad of [() => events.subscribe('boom', () => {}),
                         () => events.subscribe('tick', 'not a function'),
                         () => new ModuleEvents(PlainProbe),
                         () => new ModuleEvents({})]) {
        try { bad(); } catch (e) { console.log(e.name, e.message); }
      }
    })();
  )js");
  // Events are not kept for later: what was emitted before the first subscription and after the
  // last removal is absent. Removing the first listener twice counts once, so the number goes from
  // 2 to 1 and not to 0. The awaits in the script fix the order of the lines.
  EXPECT_EQ(log, (Lines{
                     "tick,tock",
                     "listeners 2",
                     "first {\"n\":1}",
                     "second {\"n\":1}",
                     "listeners 1",
                     "second [2]",
                     "listeners 0",
                     "TypeError ModuleEvents.subscribe: Probe declares no event \"boom\"",
                     "TypeError ModuleEvents.subscribe: the listener must be a function",
                     "TypeError ModuleEvents: PlainProbe declares no events",
                     "TypeError ModuleEvents: the argument is not a native module",
                 }));
}

TEST_F(ScriptHostTest, OpenedLinksReachTheScript) {
  HostRun run(R"js(
    setTimeout(() => {
      links.subscribe((url) => console.log('first', url));
    }, 10);
  )js",
              probes());
  // This link is opened before the script subscribes, which it does only 10 ms later, so the host
  // has to keep it. Waiting for its line ensures that the first listener exists before the next
  // link is opened.
  run.host().openLink("quillmoor://early");
  ASSERT_TRUE(run.runUntil([&] { return run.log().size() == 1; }));
  run.host().openLink("https://example.test/later?x=1");
  // Links and evaluated code take effect in the order they are handed to the host. The second
  // listener is therefore added between two links and sees only the last one, which makes 1 + 1 +
  // 2 = 4 lines in all.
  run.host().evaluate("links.subscribe((url) => console.log('second', url));");
  run.host().openLink("quillmoor://third");
  ASSERT_TRUE(run.runUntil([&] { return run.log().size() == 4; }));
  EXPECT_EQ(run.log(), (Lines{"first quillmoor://early", "first https://example.test/later?x=1",
                              "first quillmoor://third", "second quillmoor://third"}));
}

// After remove() a listener is never called again: not with the links held for it, and not with
// the link being dispatched when an earlier listener removes it. Held links wait for a listener
// that is still subscribed.
TEST_F(ScriptHostTest, RemovedLinkListenersAreNeverCalledAndHeldLinksWaitForALiveOne) {
  HostRun run(R"js(
    links.subscribe((url) => console.log('removed at once', url)).remove();
    globalThis.later = () => {
      links.subscribe((url) => console.log('removed before the hand-over', url)).remove();
      setTimeout(() => {
        let second;
        links.subscribe((url) => {
          console.log('first', url);
          if (url.endsWith('remove-second')) second.remove();
        });
        second = links.subscribe((url) => console.log('second', url));
      }, 5);
    };
  )js",
              probes());
  run.host().openLink("quillmoor://held-1");
  run.host().openLink("quillmoor://held-2");
  // later is defined by the bundle, so it can be called only once the bundle has finished. By then
  // the first listener has been added and removed, and both links must still be waiting.
  ASSERT_TRUE(run.runUntil([&] { return run.host().statistics().bundleFinished; }));
  run.host().evaluate("later();");
  // Both listeners are added in the same timer turn, and each gets both held links, which gives
  // four lines. The next two links give one line each, because the first listener removes the
  // second while the fifth line's link is being dispatched. Waiting with >= lets a surplus line
  // reach the final comparison.
  ASSERT_TRUE(run.runUntil([&] { return run.log().size() >= 4; }));
  run.host().openLink("quillmoor://remove-second");
  run.host().openLink("quillmoor://after");
  ASSERT_TRUE(run.runUntil([&] { return run.log().size() >= 6; }));
  EXPECT_EQ(run.log(), (Lines{"first quillmoor://held-1", "second quillmoor://held-1",
                              "first quillmoor://held-2", "second quillmoor://held-2",
                              "first quillmoor://remove-second", "first quillmoor://after"}));
}

TEST_F(ScriptHostTest, AnEventListenerRemovedDuringADispatchIsNotCalledForIt) {
  Lines log = runToIdle(R"js(
    const events = new ModuleEvents(Probe);
    let second;
    events.subscribe('tick', (body) => { console.log('first', body); second.remove(); });
    second = events.subscribe('tick', (body) => console.log('second', body));
    Probe.emit('tick', 1).then(() => Probe.emit('tick', 2));
  )js");
  // The first listener removes the second during event 1, before its turn comes. On event 2 it
  // calls remove() again, which has no effect.
  EXPECT_EQ(log, (Lines{"first 1", "first 2"}));
}

// The first listener that throws ends the run: the next one is not called for that link.
TEST_F(ScriptHostTest, ALinkListenerThatThrowsEndsTheRun) {
  HostRun run(R"js(
    links.subscribe(() => { throw new Error('first listener'); });
    links.subscribe((url) => { console.log('second', url); Probe.any(url); });
  )js",
              probes());
  run.host().openLink("quillmoor://one");
  run.host().openLink("quillmoor://two");
  ASSERT_TRUE(run.runUntil([&] { return !run.scriptErrors().empty(); }));
  // The third link is opened after the run has ended, while the second may have been waiting when
  // the error happened. Running to idle gives both a chance to be delivered wrongly before the log
  // is checked.
  run.host().openLink("quillmoor://three");
  ASSERT_TRUE(run.run());
  EXPECT_TRUE(run.log().empty()) << run.log().front();
  ASSERT_EQ(run.scriptErrors().size(), 1u);
  // The first 28 characters end inside the word 'listener', which is enough to recognise the first
  // listener's error without comparing the stack after it.
  EXPECT_EQ(run.scriptErrors()[0].message.substr(0, 28), "Uncaught Error: first listen");
  std::lock_guard lock(Probe::state().mutex);
  EXPECT_TRUE(Probe::state().received.empty());
}

TEST_F(ScriptHostTest, RootViewRunsTheRegisteredComponentOnceTheBundleRan) {
  HostRun run(R"js(
    rootComponents.register('quillmoor', (props) => console.log('mounted', JSON.stringify(props)));
    console.log('bundle ran');
  )js",
              probes());
  std::shared_ptr<RootView> view =
      RootView::create(run.sharedHost(), "quillmoor", Value::map({{"a", Value::integer(1)}}));
  std::shared_ptr<RootView> plain = RootView::create(run.sharedHost(), "quillmoor", Value());
  std::shared_ptr<RootView> missing = RootView::create(run.sharedHost(), "other", Value());
  EXPECT_TRUE(view->showsLoadingView());
  std::vector<RootView::State> settled;
  view->onSettled([&](RootView::State state) { settled.push_back(state); });
  // The missing component was asked for last, so the test waits for its view and expects the two
  // earlier ones to have settled by then. The log shows the order: the bundle first, then the
  // mounts in the order the views were made, with a null value for the properties arriving as an
  // empty object.
  ASSERT_TRUE(run.runUntil([&] { return missing->state() != RootView::State::kLoading; }));
  EXPECT_EQ(settled, std::vector<RootView::State>{RootView::State::kMounted});
  EXPECT_FALSE(view->showsLoadingView());
  EXPECT_EQ(plain->state(), RootView::State::kMounted);
  EXPECT_EQ(missing->state(), RootView::State::kFailed);
  EXPECT_EQ(run.log(), (Lines{"bundle ran", "mounted {\"a\":1}", "mounted {}"}));
  ASSERT_EQ(run.scriptErrors().size(), 1u);
  // A missing component is reported as a script error, yet it does not end the run as an uncaught
  // exception does: the view made below still mounts.
  EXPECT_EQ(run.scriptErrors()[0].kind, ScriptError::Kind::kRootComponentMissing);

  // A view made after the bundle ran mounts as well; the host lives as long as its views.
  std::shared_ptr<RootView> late = RootView::create(run.sharedHost(), "quillmoor", Value());
  // From here on the run has given up its own hold on the host, and the views are what keeps it
  // alive. run.host() must not be used after this call.
  run.releaseHost();
  ASSERT_TRUE(run.runUntil([&] { return late->state() != RootView::State::kLoading; }));
  EXPECT_EQ(late->state(), RootView::State::kMounted);
}

TEST_F(ScriptHostTest, ScriptArgumentsAreAFrozenListOfTexts) {
  HostRunOptions options = probes();
  options.scriptArguments = {"http://127.0.0.1:1/", "two words"};
  Lines log = runToIdle(R"js(
    console.log(JSON.stringify(scriptArguments), Object.isFrozen(scriptArguments));
  )js",
                        options);
  // The argument with a space stays one entry, so the list is passed on as given and is not joined
  // and split again.
  EXPECT_EQ(log, Lines{"[\"http://127.0.0.1:1/\",\"two words\"] true"});
}

}  // namespace
}  // namespace quillmoor::scripthost::testing
