// exportMethod reads a declaration at compile time against the native method. What must not build
// is asked of export_internal::Check, which holds the same findings the build-time checks assert
// (export_mismatch.cpp shows that such an export does fail the build); what must build is built,
// and its entry called.

#include "platform/scripthost/method_export.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmoor::scripthost {
namespace {

using export_internal::Check;

struct Module final : ScriptModule {
  void texts(std::string plain, std::optional<std::string> optional) {
    seen = plain + "|" + optional.value_or("(none)");
  }
  void integer(int64_t) {}
  void promise(PromiseResolve, PromiseReject) {}
  std::string seen;
};
Value add(Module&, double a, double b) {
  return Value::number(a + b);
}
void values(ScriptModule&, const Value&, Value, bool) {}
int wrongResult(Module&) {
  return 0;
}

// A declared kind and the parameter in its place must be one of the listed pairs.
static_assert(Check<"texts:(Text *)a b:(Text *)b", &Module::texts>::kFits);
static_assert(Check<"integer:(Integer *)n", &Module::integer>::kFits);
static_assert(Check<"add:(Number)a to:(Number)b", &add>::kFits);
static_assert(Check<"values:(Map *)m list:(List *)l flag:(Boolean)f", &values>::kFits);
static_assert(Check<"values:(Any)m list:(Any)l flag:(Boolean)f", &values>::kFits);
static_assert(
    Check<"promise:(PromiseResolve)resolve reject:(PromiseReject)reject", &Module::promise>::kFits);

static_assert(!Check<"integer:(Number)n", &Module::integer>::kSameTypes);
static_assert(!Check<"integer:(Text *)n", &Module::integer>::kSameTypes);
static_assert(!Check<"texts:(Text *)a b:(Integer)b", &Module::texts>::kSameTypes);
static_assert(!Check<"values:(Map *)m list:(List *)l flag:(Integer)f", &values>::kSameTypes);
static_assert(!Check<"promise:(PromiseReject)reject resolve:(PromiseResolve)resolve",
                     &Module::promise>::kFits);
static_assert(!Check<"integer", &Module::integer>::kSameCount);
static_assert(!Check<"integer:(Integer)n m:(Integer)m", &Module::integer>::kSameCount);
// Read with the host's own grammar: what the host would refuse does not build either.
static_assert(!Check<"integer:(Integer n", &Module::integer>::kReadable);
static_assert(!Check<"integer:(Long)n", &Module::integer>::kReadable);
static_assert(!Check<"promise:(PromiseResolve)resolve", &Module::promise>::kReadable);
static_assert(!Check<"wrongResult", &wrongResult>::kFits);
static_assert(!Check<"notAMethod", 42>::kMethod);

TEST(MethodExport, TheGeneratedEntryReadsEachArgumentAsItsParameterTakesIt) {
  constexpr ExportRecord kTexts = exportMethod<"texts:(Text *)a b:(Text *)b", &Module::texts>();
  constexpr ExportRecord kAdd =
      exportMethod<"add:(Number)a to:(Number)b", &add>(RunsOn::kScriptThread, " plus ");
  EXPECT_EQ(kTexts.declaration, "texts:(Text *)a b:(Text *)b");
  EXPECT_FALSE(kTexts.synchronous);
  EXPECT_TRUE(kAdd.synchronous);
  EXPECT_EQ(kAdd.scriptName, " plus ");

  Module module;
  // Null texts: the plain parameter gets the empty text, the optional one no value.
  MethodCall nulls(std::vector<MethodCall::Argument>{Value(), Value()});
  kTexts.entry(module, nulls);
  EXPECT_EQ(module.seen, "|(none)");
  MethodCall texts(std::vector<MethodCall::Argument>{Value::string("x"), Value::string("y")});
  kTexts.entry(module, texts);
  EXPECT_EQ(module.seen, "x|y");

  MethodCall sum(std::vector<MethodCall::Argument>{Value::number(2), Value::number(3.5)});
  kAdd.entry(module, sum);
  EXPECT_EQ(sum.result(), Value::number(5.5));
}

}  // namespace
}  // namespace quillmoor::scripthost
