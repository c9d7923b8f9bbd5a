// Native values as the script receives them: a table of awkward values, each compared in the engine
// with the value a script literal gives (same kinds, same numbers by Object.is, same own keys in
// the same order, every property an own data property of a plain object or array).

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/scripthost/internal/js_runtime.h"
#include "platform/scripthost/internal/js_text.h"
#include "platform/scripthost/internal/js_values.h"

namespace quillmoor::scripthost::internal {
namespace {

// "" when `actual` is `expected` in every respect above; else where and how they differ.
constexpr const char* kDifference = R"js((function difference(actual, expected, at = '$') {
  const show = (v) => typeof v === 'string' ? JSON.stringify(v) : Object.is(v, -0) ? '-0' : String(v);
  if (typeof actual !== typeof expected) return `${at}: ${typeof actual} for ${typeof expected}`;
  if (actual === null || expected === null || typeof expected !== 'object') {
    return Object.is(actual, expected) ? '' : `${at}: ${show(actual)} for ${show(expected)}`;
  }
  const array = Array.isArray(expected);
  if (Array.isArray(actual) !== array) return `${at}: not ${array ? 'an array' : 'an object'}`;
  if (Object.getPrototypeOf(actual) !== (array ? Array.prototype : Object.prototype)) {
    return `${at}: not a plain ${array ? 'array' : 'object'}`;
  }
  const keys = JSON.stringify(Reflect.ownKeys(actual));
  if (keys !== JSON.stringify(Reflect.ownKeys(expected))) {
    return `${at}: own keys ${keys} for ${JSON.stringify(Reflect.ownKeys(expected))}`;
  }
  for (const key of Reflect.ownKeys(expected)) {
    const got = Object.getOwnPropertyDescriptor(actual, key);
    const want = Object.getOwnPropertyDescriptor(expected, key);
    if (!('value' in got)) return `${at}.${key}: an accessor`;
    for (const attribute of ['writable', 'enumerable', 'configurable']) {
      if (got[attribute] !== want[attribute]) return `${at}.${key}: ${attribute} ${got[attribute]}`;
    }
    const inner = difference(got.value, want.value, `${at}.${key}`);
    if (inner) return inner;
  }
  return '';
}))js";

// Gives each test a script context of its own, so what one test does to the prototypes or globals
// cannot reach another. SetUp() leaves the comparing function ready in difference_. A test then
// makes a native value with toScript() and passes it with a script expression to difference(),
// which answers with an empty text when the two agree.
class ScriptValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configureEngine();
    context_ = JSGlobalContextCreate(nullptr);
    // The source is a function expression in parentheses, so evaluating it yields the function
    // itself, ready to be called again and again.
    difference_ = JSValueToObject(context_, evaluate(kDifference), nullptr);
    // The collector does not look into the fixture's fields, which live on the C++ heap. Without
    // this protection the function could be collected between two calls.
    JSValueProtect(context_, difference_);
  }
  void TearDown() override {
    // Unprotecting needs a live context, so it comes before the release. It balances the one
    // JSValueProtect() of SetUp().
    JSValueUnprotect(context_, difference_);
    JSGlobalContextRelease(context_);
  }

  // Runs the text as a program in the global scope and returns the value of its last expression. A
  // script that throws fails the test without stopping it, and the result is then null.
  JSValueRef evaluate(const std::string& source) {
    JsString script(source);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(context_, script.get(), nullptr, nullptr, 1, &exception);
    // The message after the check is put together only when the check fails, so toUtf8() is not
    // called for a script that ran without throwing.
    EXPECT_EQ(exception, nullptr) << source << ": " << toUtf8(context_, exception);
    return result;
  }
  // Evaluates `expected` in the same context as `actual`. It has to be the same one, because the
  // comparing function checks prototypes by identity against this context's Object.prototype and
  // Array.prototype.
  std::string difference(JSValueRef actual, const std::string& expected) {
    JSValueRef arguments[] = {actual, evaluate(expected)};
    JSValueRef exception = nullptr;
    JSValueRef result =
        JSObjectCallAsFunction(context_, difference_, nullptr, 2, arguments, &exception);
    // A throw becomes a text that is not empty, so a caller that expects "" fails and shows the
    // reason.
    if (exception) return "the comparison threw: " + toUtf8(context_, exception);
    return toUtf8(context_, result);
  }

  JSGlobalContextRef context_ = nullptr;
  JSObjectRef difference_ = nullptr;
};

Value text(std::string_view bytes) {
  return Value::string(bytes);
}
// An item given as a plain literal ends at its first NUL. Items that hold a NUL need the sv
// suffix, which keeps the full length: "a\0b"sv has three bytes, "a\0b" without it only one.
Value texts(std::initializer_list<std::string_view> items) {
  std::vector<Value> list;
  for (std::string_view item : items) list.push_back(Value::string(item));
  return Value::list(std::move(list));
}

// One row of the table: a native value and the script source that must give the same value. The
// name appears in the trace of a failure.
struct Case {
  const char* name;
  Value value;
  std::string expected;  // a script expression
};

std::vector<Case> awkwardValues() {
  using std::string_view_literals::operator""sv;
  // From 2^53 on, doubles no longer hold every integer. 2^53 + 1 lies halfway between two of them
  // and rounds to the even one, 9007199254740992. 2^53 + 3 rounds up to 9007199254740996. The
  // script's literals round the same way, so the expected texts can spell out the exact integers.
  constexpr int64_t kTwo53 = int64_t{1} << 53;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  Value nested = Value::integer(1);
  // Each pass puts a copy of the value so far into a new list of one element. After 100 passes the
  // integer 1 sits inside 100 lists, the same shape that the loop in the "deep nesting" row builds
  // in script.
  for (int i = 0; i < 100; ++i) nested = Value::list({nested});
  // Expected texts that are object literals stand in parentheses, because a script that begins
  // with a brace is read as a block. The row for __proto__ goes through JSON.parse, since in a
  // literal that key would set the prototype instead of making an own property. The raw strings
  // pass their backslashes on, so there the script does the unescaping.
  return {
      {"scalars",
       Value::list({Value(), Value::boolean(true), Value::boolean(false), Value::integer(0),
                    Value::integer(-1), text("")}),
       "[null, true, false, 0, -1, '']"},
      // Beyond 2^53 an integer becomes the nearest number the script has, as a literal does.
      {"integers at and beyond 2^53",
       Value::list({Value::integer(kTwo53), Value::integer(-kTwo53), Value::integer(kTwo53 + 1),
                    Value::integer(kTwo53 + 3), Value::integer(std::numeric_limits<int64_t>::max()),
                    Value::integer(std::numeric_limits<int64_t>::min())}),
       "[9007199254740992, -9007199254740992, 9007199254740993, 9007199254740995, "
       "9223372036854775807, -9223372036854775808]"},
      {"numbers keep every bit",
       Value::list({Value::number(-0.0), Value::number(0.1), Value::number(1.0 / 3),
                    Value::number(1e21), Value::number(1e-7), Value::number(5e-324),
                    Value::number(DBL_MAX), Value::number(123456789.125),
                    Value::number(-2.5e-300)}),
       "[-0, 0.1, 1/3, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, 123456789.125, -2.5e-300]"},
      {"numbers JSON cannot hold",
       Value::map(
           {{"nan", Value::number(NAN)},
            {"list",
             Value::list({Value::number(kInfinity), Value::integer(1), Value::number(-kInfinity)})},
            {"deep", Value::map({{"x", Value::list({Value::map({{"y", Value::number(NAN)}})})}})},
            {"1", Value::number(kInfinity)},
            {"", Value::number(NAN)}}),
       "({nan: NaN, list: [Infinity, 1, -Infinity], deep: {x: [{y: NaN}]}, 1: Infinity, '': NaN})"},
      {"escaped characters",
       texts({"quote\" backslash\\ slash/", "\x01\x1f\n\t\r\b\f\x7f", "a\0b"sv, "\0"sv}),
       R"(['quote" backslash\\ slash/', '\x01\x1f\n\t\r\b\f\x7f', 'a\0b', '\0'])"},
      {"line and paragraph separators", texts({"\u2028", "a\u2029b"}), R"(['\u2028', 'a\u2029b'])"},
      {"beyond ASCII", texts({"Домашний", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xEF\xBF\xBD"}),
       R"(['Домашний', '\u{1F600}', '\uFFFF', '\uFFFD'])"},
      // Texts are UTF-8: a lone surrogate's three bytes, like any byte that starts no valid
      // sequence, become one U+FFFD each.
      {"bytes that are no UTF-8",
       texts({"\xED\xA0\x80", "\xED\xB0\x80x", "\xE2\x82", "\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}),
       R"(['\uFFFD\uFFFD\uFFFD', '\uFFFD\uFFFD\uFFFDx', '\uFFFD\uFFFD', '\uFFFD', '\uFFFD\uFFFD',
           '\uFFFD\uFFFD\uFFFD\uFFFD'])"},
      {"maps keep their order",
       Value::map({{"b", Value::integer(1)},
                   {"a", Value::integer(2)},
                   {"c", Value::map({{"z", Value()}, {"y", Value::list({})}})}}),
       "({b: 1, a: 2, c: {z: null, y: []}})"},
      {"awkward keys",
       Value::map({{"", Value::integer(1)},
                   {"a\"b", Value::integer(2)},
                   {std::string("\0", 1), Value::integer(3)},
                   {"\u2028", Value::integer(4)},
                   {"\xED\xA0\x80", Value::integer(5)}}),
       R"(({'': 1, 'a"b': 2, '\0': 3, '\u2028': 4, '\uFFFD\uFFFD\uFFFD': 5}))"},
      // Index-like keys come first in every script object, a literal's too.
      {"index-like keys",
       Value::map({{"b", Value::integer(1)}, {"2", Value::integer(2)}, {"1", Value::integer(3)}}),
       "({b: 1, 2: 2, 1: 3})"},
      // An own key like any other, not the prototype.
      {"__proto__ is an own key",
       Value::map({{"__proto__", Value::map({{"x", Value::integer(1)}})}}),
       R"(JSON.parse('{"__proto__": {"x": 1}}'))"},
      {"empty and nested containers",
       Value::list(
           {Value::list({}), Value::map({}), Value::list({Value::list({Value::list({})})})}),
       "[[], {}, [[[]]]]"},
      {"deep nesting", nested,
       "(() => { let v = 1; for (let i = 0; i < 100; ++i) v = [v]; return v; })()"},
  };
}

TEST_F(ScriptValuesTest, AwkwardValuesReachTheScriptExactly) {
  // The checks do not stop the test, so one run reports every row that differs.
  for (const Case& item : awkwardValues()) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(difference(toScript(context_, item.value), item.expected), "");
  }
}

// Setters and getters the script put on the prototypes are never consulted, and no script code
// runs while a value is made.
TEST_F(ScriptValuesTest, ThePrototypesOfTheScriptAreNotConsulted) {
  // Lays traps on the paths that plain assignment would take. Assigning `id` to a new object, or
  // index 0 to a new array, finds the inherited setter, which counts in `ran` and stores nothing.
  // Defining an own property passes the setter by. The getters would answer 'fake' wherever the
  // own property is missing.
  evaluate(R"js(
    globalThis.ran = 0;
    Object.defineProperty(Object.prototype, 'id', {set(v) { ++ran; }, get() { return 'fake'; }});
    Object.defineProperty(Array.prototype, 0, {set(v) { ++ran; }, get() { return 'fake'; }});
  )js");
  // Touches both traps: `id` in the outer and in the inner map, and index 0 in the list of
  // programmes.
  Value answer = Value::map(
      {{"id", text("ch1")}, {"programmes", Value::list({Value::map({{"id", text("p1")}})})}});
  // JSON.parse defines own properties too, so the expected side does not set off the setters
  // either.
  EXPECT_EQ(difference(toScript(context_, answer),
                       R"js(JSON.parse('{"id": "ch1", "programmes": [{"id": "p1"}]}'))js"),
            "");
  // The counter is read last, so it covers the making of both values and the comparison. A setter
  // that ran at any point would leave it above 0.
  EXPECT_EQ(difference(evaluate("ran"), "0"), "");
}

}  // namespace
}  // namespace quillmoor::scripthost::internal
