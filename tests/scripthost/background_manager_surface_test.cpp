// BackgroundManager as the host meets it: its registered class answers and its export entries.

#include <gtest/gtest.h>

#include <memory>

#include "guide/module/background_manager.h"
#include "platform/scripthost/method_declaration.h"
#include "platform/scripthost/module_registry.h"

namespace quillmoor::guide {
namespace {

using scripthost::ArgumentKind;
using scripthost::MethodCall;
using scripthost::ModuleClass;
using scripthost::ModuleRegistry;

// Records what each method receives instead of doing its work.
class RecordingManager final : public BackgroundManager {
 public:
  RecordingManager() : BackgroundManager(GuideEnvironment{}) {}

  // Like the other promise overrides, this notes the call and resolves at once, so a test can read
  // the record as soon as the entry returns. The reject half goes unnamed because no override
  // fails.
  void getEpgWithId(std::string epgId, PromiseResolve resolve, PromiseReject) override {
    note("getEpgWithId", Value::string(epgId));
    resolve(Value());
  }
  void getEpgListWithSearch(std::optional<std::string> text, PromiseResolve resolve,
                            PromiseReject) override {
    // Keeps absent text apart from empty text: no value is noted as null, while "" is noted as a
    // string. Folding the two together would hide the difference that the search cases check.
    note("getEpgListWithSearch", text ? Value::string(*text) : Value::null());
    resolve(Value());
  }
  void getEPGListWithPaging(int64_t paging, PromiseResolve resolve, PromiseReject) override {
    note("getEPGListWithPaging", Value::integer(paging));
    resolve(Value());
  }
  void getCurrentEPGById(std::string epgId, PromiseResolve resolve, PromiseReject) override {
    note("getCurrentEPGById", Value::string(epgId));
    resolve(Value());
  }
  void getCountPromise(PromiseResolve resolve, PromiseReject) override {
    note("getCountPromise", Value());
    resolve(Value());
  }
  void getCount(ResponseCallback callback) override {
    note("getCount", Value());
    callback({});
  }
  void getEpg(std::string url, ResponseCallback callback) override {
    note("getEpg", Value::string(url));
    callback({});
  }

  // These hold the latest call only, since each note overwrites the one before. A test that makes
  // several calls must read them in between or use a new manager for each.
  std::string method;
  Value argument;

 private:
  void note(std::string name, Value value) {
    method = std::move(name);
    argument = std::move(value);
  }
};

// Looks the class up in the shared registry, so the tests see the registered class and not one
// built by hand. The check is an EXPECT because ASSERT cannot be used in a function that returns a
// value; when the lookup fails, the caller gets an empty ModuleClass.
ModuleClass backgroundManagerClass() {
  std::optional<ModuleClass> found = ModuleRegistry::shared().find("BackgroundManager");
  EXPECT_TRUE(found);
  return found.value_or(ModuleClass{});
}

TEST(BackgroundManagerSurfaceTest, ClassAnswers) {
  ModuleClass moduleClass = backgroundManagerClass();
  EXPECT_EQ(moduleClass.registrationName, "");  // the host takes the class's own name
  EXPECT_EQ(moduleClass.className, "BackgroundManager");
  EXPECT_EQ(moduleClass.name(), "BackgroundManager");
  EXPECT_TRUE(moduleClass.requiresMainThreadSetup());
  // Must stop the test on a mismatch, because the next line reads element 0.
  ASSERT_EQ(moduleClass.eventNames().size(), 1u);
  EXPECT_EQ(moduleClass.eventNames()[0], "getEpgEvent");
}

TEST(BackgroundManagerSurfaceTest, ExportTableInOrderWithDeclaredKinds) {
  struct Expected {
    std::string name;
    std::vector<ArgumentKind> kinds;
  };
  using K = ArgumentKind;
  // Order counts here: row i is compared with export i, and the cases in
  // EntriesHandOnWhatTheyReceive pick their exports by the same positions, for example 4 for
  // getEPGListWithPaging. Moving an export means changing both tables.
  const Expected expected[] = {
      {"getEpg", {K::kText, K::kResponseCallback}},
      {"getCount", {K::kResponseCallback}},
      {"getCountPromise", {K::kPromiseResolve, K::kPromiseReject}},
      {"getCurrentEPGById", {K::kText, K::kPromiseResolve, K::kPromiseReject}},
      {"getEPGListWithPaging", {K::kInteger, K::kPromiseResolve, K::kPromiseReject}},
      {"getEpgListWithSearch", {K::kText, K::kPromiseResolve, K::kPromiseReject}},
      {"getEpgWithId", {K::kText, K::kPromiseResolve, K::kPromiseReject}},
  };
  std::span<const scripthost::ExportRecord> table = backgroundManagerClass().exportTable();
  // A different length ends the test here, which keeps expected[i] within bounds in the loop and
  // table[4] valid after it.
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].declaration);
    EXPECT_EQ(table[i].scriptName, "");
    EXPECT_FALSE(table[i].synchronous);
    auto parsed = scripthost::parseDeclaration(table[i].declaration);
    // Stops before the signature is dereferenced below and prints the parser's own error.
    ASSERT_TRUE(parsed.signature) << parsed.error;
    // The export gives no script name of its own, so the name the script sees has to come from the
    // parsed signature.
    EXPECT_EQ(scripthost::scriptNameFor(table[i].scriptName, *parsed.signature), expected[i].name);
    std::vector<ArgumentKind> kinds;
    for (const auto& parameter : parsed.signature->parameters) kinds.push_back(parameter.kind);
    EXPECT_EQ(kinds, expected[i].kinds);
  }
  // The page number is declared as a pointer to an integer and still delivered as a value.
  EXPECT_NE(std::string_view(table[4].declaration).find("(Integer *)paging"), std::string::npos);
}

TEST(BackgroundManagerSurfaceTest, EntriesHandOnWhatTheyReceive) {
  using scripthost::Promise;
  using scripthost::ResponseCallback;
  // Both promise halves and the callback do nothing. They only fill their argument places, since
  // the checks look at what the manager recorded and not at what was answered.
  Promise promise = Promise::make([](Value) {}, [](std::string, std::string) {});
  ResponseCallback callback([](std::vector<Value>) {});
  struct Case {
    size_t exportIndex;
    Value argument;
    const char* method;
    Value received;
  };
  // Null for a required text arrives as "", as with getEpg, getCurrentEPGById and getEpgWithId,
  // while the optional search text stays null. The other values must pass unchanged, including the
  // negative page -2 and the spaces around " a ".
  const Case cases[] = {
      {0, Value::null(), "getEpg", Value::string("")},
      {0, Value::string("http://x/"), "getEpg", Value::string("http://x/")},
      {1, Value(), "getCount", Value()},
      {2, Value(), "getCountPromise", Value()},
      {3, Value::null(), "getCurrentEPGById", Value::string("")},
      {3, Value::string("bbc1"), "getCurrentEPGById", Value::string("bbc1")},
      {4, Value::integer(-2), "getEPGListWithPaging", Value::integer(-2)},
      {5, Value::null(), "getEpgListWithSearch", Value::null()},  // absent stays absent
      {5, Value::string(""), "getEpgListWithSearch", Value::string("")},
      {6, Value::null(), "getEpgWithId", Value::string("")},
      {6, Value::string(" a "), "getEpgWithId", Value::string(" a ")},
  };
  std::span<const scripthost::ExportRecord> table = backgroundManagerClass().exportTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.argument.toJson());
    auto parsed = scripthost::parseDeclaration(table[c.exportIndex].declaration);
    std::vector<MethodCall::Argument> arguments;
    for (const auto& parameter : parsed.signature->parameters) {
      switch (parameter.kind) {
        case ArgumentKind::kResponseCallback:
          arguments.emplace_back(callback);
          break;
        case ArgumentKind::kPromiseResolve:
          arguments.emplace_back(promise.resolve);
          break;
        case ArgumentKind::kPromiseReject:
          arguments.emplace_back(promise.reject);
          break;
        default:
          arguments.emplace_back(c.argument);
          break;
      }
    }
    // A new manager for each case, so a call that never arrives leaves the record empty instead of
    // showing the previous case's values.
    RecordingManager manager;
    MethodCall call(std::move(arguments));
    // The entry is handed the recording subclass, and its call reaches the overrides above through
    // virtual dispatch, so no real guide work is started.
    table[c.exportIndex].entry(manager, call);
    EXPECT_EQ(manager.method, c.method);
    EXPECT_EQ(manager.argument, c.received);
    // Checks the kind separately, so a value delivered as another kind is caught even if equality
    // were to accept it.
    EXPECT_EQ(manager.argument.kind(), c.received.kind());
  }
}

TEST(BackgroundManagerSurfaceTest, BothConstructionPathsStartEmpty) {
  std::shared_ptr<scripthost::ScriptModule> made = backgroundManagerClass().create();
  // The factory returns the base module type. The cast gives null for any other class, and the
  // assertion then stops the test before the pointer is used.
  auto plain = std::dynamic_pointer_cast<BackgroundManager>(made);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->observation(), scripthost::EventObservation::kEnabled);
  EXPECT_TRUE(plain->myDictionary()->empty());

  auto unobserved = BackgroundManager::createWithoutEventObservation();
  EXPECT_EQ(unobserved->observation(), scripthost::EventObservation::kDisabled);
  EXPECT_TRUE(unobserved->myDictionary()->empty());
  // Both are still shared-owned guide modules: loads can hold them.
  EXPECT_EQ(unobserved->shared_from_this(), unobserved);
}

TEST(BackgroundManagerSurfaceTest, RegisteredModulesAreMadeInTheEnvironmentSetForThem) {
  // Goes through the registry's factory on every call, so each module is made under whatever
  // environment is set at that moment.
  auto made = [] {
    return std::dynamic_pointer_cast<BackgroundManager>(backgroundManagerClass().create());
  };
  // Never set: every default.
  std::shared_ptr<BackgroundManager> plain = made();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->environment().session, UrlSession::shared());
  EXPECT_TRUE(plain->environment().clock);
  EXPECT_TRUE(plain->environment().diagnostics);
  EXPECT_FALSE(plain->environment().memoryBudget);
  EXPECT_FALSE(plain->environment().observeLoad);

  // The functions placed in the environment below capture these two locals by reference. Both are
  // declared before the configured module, so they are destroyed after it.
  std::vector<std::string> lines;
  int observed = 0;
  const Instant pinned = Instant(std::chrono::seconds(1'735'732'800));
  GuideEnvironment set;
  set.clock = Clock::fixed(pinned);
  set.diagnostics = [&lines](std::string_view line) { lines.emplace_back(line); };
  set.memoryBudget = 64u << 20;
  set.observeLoad = [&observed] {
    ++observed;
    return GuideLoadObserver{};
  };
  setRegisteredModuleEnvironment(set);
  std::shared_ptr<BackgroundManager> configured = made();
  // Put back before the assertion, because a failing ASSERT returns at once and would leave later
  // tests with an environment whose functions refer to this test's dead locals. The configured
  // module must keep its settings despite this reset, as the checks below show.
  setRegisteredModuleEnvironment({});
  ASSERT_TRUE(configured);
  const GuideEnvironment& environment = configured->environment();
  EXPECT_EQ(environment.clock->now(), pinned);
  EXPECT_EQ(environment.session, UrlSession::shared());  // left empty: the default
  EXPECT_EQ(environment.memoryBudget, 64u << 20);
  environment.diagnostics("a line");
  EXPECT_EQ(lines, std::vector<std::string>{"a line"});
  // The count is exactly 1 after this direct call, so making the module did not call the observer
  // by itself.
  environment.observeLoad();
  EXPECT_EQ(observed, 1);
  // A module made before keeps what it was made with.
  EXPECT_NE(plain->environment().clock->now(), pinned);
}

}  // namespace
}  // namespace quillmoor::guide
