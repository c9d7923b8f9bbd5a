/*
 * Checks how export declarations are parsed, and two smaller rules beside that: which name the
 * script sees and how a number becomes an integer. The longer tests walk tables and put the
 * current row in a trace, so a failure points at its input. Good declarations are judged by the
 * signature they give, bad ones by the error text.
 */
#include "platform/scripthost/method_declaration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmoor::scripthost {
namespace {

struct Parameter {
  // The text between the parentheses without its outer blanks. The pointer mark stays, so `(
  // Integer* )` gives `Integer*`.
  std::string typeName;
  ArgumentKind kind;
  std::string name;
};

struct GoodCase {
  const char* declaration;
  std::string name;
  std::vector<Parameter> parameters;
  // A ResponseCallback counts here, a promise pair does not: paging, resolve and reject make three
  // parameters but one script argument.
  size_t scriptArguments;
  bool promise;
};

// The `spaced` row puts blanks, a tab and a newline between tokens and still expects bare names.
// Only the first name part becomes the method's name; later ones such as `callback` or `reject` do
// not appear in the expected signature. The pointer mark is optional, as `(List)l` beside `(Map *)
// m` shows.
TEST(MethodDeclarationTest, ReadsNamesTypesAndParameters) {
  const GoodCase cases[] = {
      {"ping", "ping", {}, 0, false},
      {"  getEpg :(Text *)_url callback:(ResponseCallback)callback",
       "getEpg",
       {{"Text *", ArgumentKind::kText, "_url"},
        {"ResponseCallback", ArgumentKind::kResponseCallback, "callback"}},
       2,
       false},
      {"getEPGListWithPaging:(Integer *)paging resolve:(PromiseResolve)resolve "
       "reject:(PromiseReject)reject",
       "getEPGListWithPaging",
       {{"Integer *", ArgumentKind::kInteger, "paging"},
        {"PromiseResolve", ArgumentKind::kPromiseResolve, "resolve"},
        {"PromiseReject", ArgumentKind::kPromiseReject, "reject"}},
       1,
       true},
      {"\tspaced\t: ( Integer* ) n\n and : (Map *) m all:(List)l of:(Any)a yes:(Boolean)b "
       "x:(Number)x",
       "spaced",
       {{"Integer*", ArgumentKind::kInteger, "n"},
        {"Map *", ArgumentKind::kMap, "m"},
        {"List", ArgumentKind::kList, "l"},
        {"Any", ArgumentKind::kAny, "a"},
        {"Boolean", ArgumentKind::kBoolean, "b"},
        {"Number", ArgumentKind::kNumber, "x"}},
       6,
       false},
      {"$odd_name2:(PromiseResolve)r reject:(PromiseReject)j",
       "$odd_name2",
       {{"PromiseResolve", ArgumentKind::kPromiseResolve, "r"},
        {"PromiseReject", ArgumentKind::kPromiseReject, "j"}},
       0,
       true},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.declaration);
    DeclarationResult result = parseDeclaration(c.declaration);
    // Ends the test on a refused declaration, because the lines below dereference the signature.
    ASSERT_TRUE(result.signature) << result.error;
    EXPECT_EQ(result.signature->name, c.name);
    // A differing count must end the test before the loop indexes both lists with the same i.
    ASSERT_EQ(result.signature->parameters.size(), c.parameters.size());
    for (size_t i = 0; i < c.parameters.size(); ++i) {
      EXPECT_EQ(result.signature->parameters[i].typeName, c.parameters[i].typeName);
      EXPECT_EQ(result.signature->parameters[i].kind, c.parameters[i].kind);
      EXPECT_EQ(result.signature->parameters[i].name, c.parameters[i].name);
    }
    EXPECT_EQ(result.signature->scriptArgumentCount(), c.scriptArguments);
    EXPECT_EQ(result.signature->returnsPromise(), c.promise);
  }
}

// The promise rows fix the place of the pair: PromiseResolve, then PromiseReject, then the end of
// the declaration. Even a well-formed pair is refused when a Text parameter follows it, with the
// same message as a PromiseResolve standing alone.
TEST(MethodDeclarationTest, RefusesWhatItCannotRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "no method name"},
      {"   ", "no method name"},
      {"9lives", "no method name"},
      {"get (Text *)x", "expected ':'"},
      {"get:Text x", "expected '('"},
      {"get:(Text *x", "unclosed '('"},
      {"get:(Text *)", "expected a parameter name"},
      {"get:(Texts)x", "unknown type name \"Texts\""},
      {"get:(Text **)x", "unknown type name \"Text **\""},
      {"get:(NSString *)x", "unknown type name"},
      {"get:(Text *)a :(Text *)b", "expected a name part"},
      {"get:(PromiseResolve)r", "PromiseResolve must be followed by PromiseReject"},
      {"get:(PromiseReject)j", "PromiseReject must come right after PromiseResolve"},
      {"get:(PromiseResolve)r reject:(PromiseReject)j then:(Text *)t",
       "PromiseResolve must be followed by PromiseReject"},
      {"get:(PromiseReject)j resolve:(PromiseResolve)r",
       "PromiseReject must come right after PromiseResolve"},
  };
  for (const auto& [declaration, error] : cases) {
    SCOPED_TRACE(declaration);
    DeclarationResult result = parseDeclaration(declaration);
    EXPECT_FALSE(result.signature);
    // The expected text only has to occur somewhere in the error, so a row may give just part of
    // it, as the `NSString *` row does by leaving out the quoted name.
    EXPECT_NE(result.error.find(error), std::string::npos) << result.error;
  }
}

// Blanks around the name and one mark after it are ignored in the lookup. A mark in front is not,
// so `* Integer` matches nothing.
TEST(MethodDeclarationTest, TypeNamesAreReadWithoutTheirPointerMark) {
  EXPECT_EQ(argumentKindOf("Integer *"), ArgumentKind::kInteger);
  EXPECT_EQ(argumentKindOf("Integer*"), ArgumentKind::kInteger);
  EXPECT_EQ(argumentKindOf(" Integer "), ArgumentKind::kInteger);
  EXPECT_EQ(argumentKindOf("Text"), ArgumentKind::kText);
  EXPECT_EQ(argumentKindOf("text"), std::nullopt);  // letter case counts
  EXPECT_EQ(argumentKindOf("* Integer"), std::nullopt);
  const std::pair<const char*, ArgumentKind> names[] = {
      {"Text", ArgumentKind::kText},
      {"Integer", ArgumentKind::kInteger},
      {"Number", ArgumentKind::kNumber},
      {"Boolean", ArgumentKind::kBoolean},
      {"Map", ArgumentKind::kMap},
      {"List", ArgumentKind::kList},
      {"Any", ArgumentKind::kAny},
      {"ResponseCallback", ArgumentKind::kResponseCallback},
      {"PromiseResolve", ArgumentKind::kPromiseResolve},
      {"PromiseReject", ArgumentKind::kPromiseReject},
  };
  for (const auto& [name, kind] : names) EXPECT_EQ(argumentKindOf(name), kind) << name;
}

TEST(MethodDeclarationTest, ScriptNameIsTheRecordsOrTheFirstNamePart) {
  // Dereferenced unchecked, so this declaration must be a valid one.
  MethodSignature signature = *parseDeclaration(" getCount :(ResponseCallback)callback").signature;
  EXPECT_EQ(scriptNameFor("", signature), "getCount");
  // A record name made of blanks alone counts as empty; another name loses its outer blanks, as `
  // count ` does below.
  EXPECT_EQ(scriptNameFor("  ", signature), "getCount");
  EXPECT_EQ(scriptNameFor(" count ", signature), "count");
}

// The accepted range runs from -2^63 up to, but not including, 2^63. A double cannot hold the
// largest int64_t, 2^63 - 1, which rounds up to 2^63, so a bound written as `<= max` would let an
// overflowing number through. Numbers out of range, NaN and the infinities give no value rather
// than a clamped one.
TEST(MethodDeclarationTest, IntegersLoseTheirFractionTowardZero) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const std::pair<double, std::optional<int64_t>> cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {-0.0, 0},
      {0.99999, 0},
      {7.0, 7},
      {1e15 + 0.5, 1000000000000000},
      {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      {9223372036854775808.0, std::nullopt},         // 2^63
      {-9223372036854777856.0, std::nullopt},        // the next double below -2^63
      {1e300, std::nullopt},
      {kNaN, std::nullopt},
      {kInfinity, std::nullopt},
      {-kInfinity, std::nullopt},
  };
  for (const auto& [number, expected] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(truncateToInteger(number), expected);
  }
}

}  // namespace
}  // namespace quillmoor::scripthost
