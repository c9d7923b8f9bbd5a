// exportMethod: an export record whose entry is made from its declaration at compile time.
//
//   constexpr ExportRecord kExports[] = {
//       exportMethod<"getEpgWithId:(Text *)epgId resolve:(PromiseResolve)resolve "
//                    "reject:(PromiseReject)reject",
//                    &BackgroundManager::getEpgWithId>(),
//   };
//
// The declaration is written once. While the module compiles, it is read with the host's own
// grammar (declaration_grammar.h) and each declared parameter is checked against the native
// method's parameter in the same place; the entry reads each argument with the accessor of its
// declared kind and calls the method. A declaration that cannot be read, a different number of
// parameters or a type that does not match fails the build. The pairs that match:
//
//   Text              std::optional<std::string> (no value for null and undefined), or
//                     std::string (null and undefined give the empty text)
//   Integer           int64_t
//   Number            double
//   Boolean           bool
//   Map, List, Any    Value (null for null and undefined)
//   ResponseCallback, PromiseResolve, PromiseReject: themselves
//
// The method is a member function of a ScriptModule class (the module is cast to that class), or a
// free function whose first parameter is a reference to one. It returns nothing, or, for a method
// that runs on the script's thread, the Value handed back to the calling script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/scripthost/declaration_grammar.h"
#include "platform/scripthost/script_module.h"

namespace quillmoor::scripthost {

// A declaration text as a template argument.
template <size_t N>
struct Declaration {
  char text[N]{};
  consteval Declaration(const char (&literal)[N]) {  // NOLINT: made from literals on purpose
    for (size_t i = 0; i < N; ++i) text[i] = literal[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// Where a method runs: on the module's method queue (asynchronous), or on the script's thread,
// handing its result straight back.
enum class RunsOn { kMethodQueue, kScriptThread };

namespace export_internal {

inline constexpr size_t kMaxParameters = 16;

struct Kinds {
  ArgumentKind kinds[kMaxParameters]{};
  size_t count = 0;
  bool readable = false;
};

consteval Kinds kindsOf(std::string_view declaration) {
  Kinds result;
  bool tooMany = false;
  grammar::Outcome outcome = grammar::read(declaration, [&](const grammar::Parameter& parameter) {
    if (result.count == kMaxParameters) {
      tooMany = true;
      return;
    }
    result.kinds[result.count++] = parameter.kind;
  });
  result.readable =
      outcome.problem == grammar::Problem::kNone && !tooMany &&
      grammar::promisePairProblem(result.kinds, result.count) == grammar::Problem::kNone;
  return result;
}

// How an argument of a declared kind is read for a parameter of type T; `matches` is false for
// every pair not listed above.
template <ArgumentKind kind, typename T>
struct Read {
  static constexpr bool matches = false;
};
template <>
struct Read<ArgumentKind::kText, std::optional<std::string>> {
  static constexpr bool matches = true;
  static std::optional<std::string> from(const MethodCall& call, size_t i) { return call.text(i); }
};
template <>
struct Read<ArgumentKind::kText, std::string> {
  static constexpr bool matches = true;
  static std::string from(const MethodCall& call, size_t i) {
    return call.text(i).value_or(std::string());
  }
};
template <>
struct Read<ArgumentKind::kInteger, int64_t> {
  static constexpr bool matches = true;
  static int64_t from(const MethodCall& call, size_t i) { return call.integer(i); }
};
template <>
struct Read<ArgumentKind::kNumber, double> {
  static constexpr bool matches = true;
  static double from(const MethodCall& call, size_t i) { return call.number(i); }
};
template <>
struct Read<ArgumentKind::kBoolean, bool> {
  static constexpr bool matches = true;
  static bool from(const MethodCall& call, size_t i) { return call.boolean(i); }
};
template <ArgumentKind kind>
requires(kind == ArgumentKind::kMap || kind == ArgumentKind::kList ||
         kind == ArgumentKind::kAny) struct Read<kind, Value> {
  static constexpr bool matches = true;
  static const Value& from(const MethodCall& call, size_t i) { return call.value(i); }
};
template <>
struct Read<ArgumentKind::kResponseCallback, ResponseCallback> {
  static constexpr bool matches = true;
  static ResponseCallback from(const MethodCall& call, size_t i) { return call.callback(i); }
};
template <>
struct Read<ArgumentKind::kPromiseResolve, PromiseResolve> {
  static constexpr bool matches = true;
  static PromiseResolve from(const MethodCall& call, size_t i) { return call.resolve(i); }
};
template <>
struct Read<ArgumentKind::kPromiseReject, PromiseReject> {
  static constexpr bool matches = true;
  static PromiseReject from(const MethodCall& call, size_t i) { return call.reject(i); }
};

// The module class, result and parameters of a native method.
template <typename F>
struct Method {
  static constexpr bool known = false;
};
template <typename M, typename R, typename... A>
struct Method<R (M::*)(A...)> {
  static constexpr bool known = true;
  using Module = M;
  using Result = R;
  using Parameters = std::tuple<A...>;
};
template <typename M, typename R, typename... A>
struct Method<R (M::*)(A...) noexcept> : Method<R (M::*)(A...)> {};
template <typename M, typename R, typename... A>
struct Method<R (*)(M&, A...)> : Method<R (M::*)(A...)> {};
template <typename M, typename R, typename... A>
struct Method<R (*)(M&, A...) noexcept> : Method<R (M::*)(A...)> {};

// The findings below are free functions, not members of Check: a static member's initializer may
// not call a member function of its own class (the class is not complete there).
template <typename Traits>
consteval bool moduleFits() {
  if constexpr (!Traits::known) {
    return false;
  } else {
    return std::is_base_of_v<ScriptModule, typename Traits::Module>;
  }
}
template <typename Traits>
consteval bool resultFits() {
  if constexpr (!Traits::known) {
    return false;
  } else {
    return std::is_void_v<typename Traits::Result> ||
           std::is_same_v<typename Traits::Result, Value>;
  }
}
template <typename Traits, Kinds kinds>
consteval bool countMatches() {
  if constexpr (!Traits::known) {
    return false;
  } else {
    return std::tuple_size_v<typename Traits::Parameters> == kinds.count;
  }
}
template <typename Traits, Kinds kinds, size_t... I>
consteval bool allMatch(std::index_sequence<I...>) {
  using Parameters = typename Traits::Parameters;
  return (Read<kinds.kinds[I], std::remove_cvref_t<std::tuple_element_t<I, Parameters>>>::matches &&
          ...);
}
template <typename Traits, Kinds kinds>
consteval bool typesMatch() {
  if constexpr (!countMatches<Traits, kinds>()) {
    return false;
  } else {
    return allMatch<Traits, kinds>(std::make_index_sequence<kinds.count>());
  }
}

// What the compiler finds of a declaration against a method. Separate from Entry so that a test can
// ask about a pair that must not compile.
template <Declaration declaration, auto method>
struct Check {
  using Traits = Method<decltype(method)>;
  static constexpr Kinds kKinds = kindsOf(declaration.view());

  static constexpr bool kMethod = Traits::known;
  static constexpr bool kModuleFits = moduleFits<Traits>();
  static constexpr bool kResultFits = resultFits<Traits>();
  static constexpr bool kReadable = kKinds.readable;
  static constexpr bool kSameCount = countMatches<Traits, kKinds>();
  static constexpr bool kSameTypes = typesMatch<Traits, kKinds>();
  static constexpr bool kFits = kMethod && kModuleFits && kReadable && kSameTypes && kResultFits;
};

template <Declaration declaration, auto method>
struct Entry {
  using Checked = Check<declaration, method>;
  static_assert(Checked::kMethod,
                "exportMethod: the method is neither a member function of a module class nor a "
                "function taking the module first");
  static_assert(Checked::kModuleFits, "exportMethod: the method's module is not a ScriptModule");
  static_assert(Checked::kReadable, "exportMethod: the declaration cannot be read");
  static_assert(Checked::kSameCount,
                "exportMethod: the declaration and the method have different numbers of "
                "parameters");
  static_assert(Checked::kSameTypes,
                "exportMethod: a declared type does not match the method's parameter in its place");
  static_assert(Checked::kResultFits,
                "exportMethod: the method returns something other than nothing or a Value");

  using Traits = typename Checked::Traits;
  using Module = typename Traits::Module;
  using Parameters = typename Traits::Parameters;
  static constexpr Kinds kKinds = Checked::kKinds;
  static constexpr size_t kCount = std::tuple_size_v<Parameters>;

  template <size_t... I>
  static void call(ScriptModule& module, MethodCall& arguments, std::index_sequence<I...>) {
    Module& self = static_cast<Module&>(module);
    auto invoke = [&]() -> decltype(auto) {
      if constexpr (std::is_member_function_pointer_v<decltype(method)>) {
        return (self.*method)(
            Read<kKinds.kinds[I], std::remove_cvref_t<std::tuple_element_t<I, Parameters>>>::from(
                arguments, I)...);
      } else {
        return method(
            self,
            Read<kKinds.kinds[I], std::remove_cvref_t<std::tuple_element_t<I, Parameters>>>::from(
                arguments, I)...);
      }
    };
    if constexpr (std::is_void_v<typename Traits::Result>) {
      invoke();
    } else {
      arguments.setResult(invoke());
    }
  }
  static void run(ScriptModule& module, MethodCall& arguments) {
    call(module, arguments, std::make_index_sequence<kCount>());
  }
};

}  // namespace export_internal

// The export record of `method` under `declaration`; `scriptName` when the script is to call it by
// another name than the declaration's first name part.
template <Declaration declaration, auto method>
constexpr ExportRecord exportMethod(RunsOn runsOn = RunsOn::kMethodQueue,
                                    std::string_view scriptName = {}) {
  return ExportRecord{scriptName, declaration.view(), runsOn == RunsOn::kScriptThread,
                      &export_internal::Entry<declaration, method>::run};
}

}  // namespace quillmoor::scripthost
