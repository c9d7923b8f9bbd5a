/*
 * Turns a declaration string into a signature the host can use, or into an error in words. The
 * grammar does the reading; parseDeclaration collects the parameters it reports, checks the
 * promise pair afterwards and has any problem described. The two signature queries depend on that
 * pair check. Nothing here keeps state between calls.
 */
#include "platform/scripthost/method_declaration.h"

#include <cmath>
#include <utility>

namespace quillmoor::scripthost {

namespace {

DeclarationResult failure(std::string error) {
  return DeclarationResult{std::nullopt, std::move(error)};
}

// Why a declaration cannot be read, in words; empty when it can.
std::string describe(const grammar::Outcome& outcome) {
  // Built before the switch although some messages leave it out: those concern a whole name or the
  // order of the parameters, not one position in the text.
  const std::string at = " at offset " + std::to_string(outcome.position);
  switch (outcome.problem) {
    case grammar::Problem::kNone:
      return {};
    case grammar::Problem::kNoMethodName:
      return "no method name" + at;
    case grammar::Problem::kNoNamePart:
      return "expected a name part" + at;
    case grammar::Problem::kNoColon:
      return "expected ':' after \"" + std::string(outcome.subject) + "\"" + at;
    case grammar::Problem::kNoOpenParenthesis:
      return "expected '(' before a type name" + at;
    case grammar::Problem::kUnclosedParenthesis:
      return "unclosed '(' in a type name";
    case grammar::Problem::kUnknownType:
      return "unknown type name \"" + std::string(outcome.subject) + "\"";
    case grammar::Problem::kNoParameterName:
      return "expected a parameter name" + at;
    case grammar::Problem::kPromisePairApart:
      return "PromiseResolve must be followed by PromiseReject as the last two parameters";
    case grammar::Problem::kRejectAlone:
      return "PromiseReject must come right after PromiseResolve";
  }
  return "unreadable";
}

}  // namespace

std::optional<ArgumentKind> argumentKindOf(std::string_view declaredTypeName) {
  return grammar::kindOf(declaredTypeName);
}

// Looking at the last parameter is enough, because parseDeclaration refuses a PromiseReject that
// has no PromiseResolve right before it.
bool MethodSignature::returnsPromise() const {
  return !parameters.empty() && parameters.back().kind == ArgumentKind::kPromiseReject;
}

// With Text, PromiseResolve and PromiseReject this gives 3 - 2 = 1. The subtraction counts on the
// pair being complete: a signature put together by hand with a lone PromiseReject would wrap below
// zero.
size_t MethodSignature::scriptArgumentCount() const {
  return parameters.size() - (returnsPromise() ? 2 : 0);
}

DeclarationResult parseDeclaration(std::string_view declaration) {
  MethodSignature signature;
  // The same kinds as in the signature, kept as a plain list because the pair check takes kinds
  // and a count.
  std::vector<ArgumentKind> kinds;
  grammar::Outcome outcome = grammar::read(declaration, [&](const grammar::Parameter& parameter) {
    signature.parameters.push_back(DeclaredParameter{std::string(parameter.namePart),
                                                     std::string(parameter.typeName),
                                                     parameter.kind, std::string(parameter.name)});
    kinds.push_back(parameter.kind);
  });
  // The pair is checked only after a full read, so a syntax error is reported in preference to a
  // misplaced promise parameter.
  if (outcome.problem == grammar::Problem::kNone) {
    outcome.problem = grammar::promisePairProblem(kinds, kinds.size());
  }
  if (outcome.problem != grammar::Problem::kNone) return failure(describe(outcome));
  signature.name = std::string(outcome.name);
  return DeclarationResult{std::move(signature), {}};
}

// A name of nothing but white space counts as not given, so the declaration's own name is used.
std::string scriptNameFor(std::string_view scriptName, const MethodSignature& signature) {
  std::string_view given = grammar::trim(scriptName);
  return given.empty() ? signature.name : std::string(given);
}

std::optional<int64_t> truncateToInteger(double number) {
  if (!std::isfinite(number)) return std::nullopt;
  // Truncating before the range check means the bounds are compared with the value that is cast.
  // The upper bound is exclusive because 2^63 does not fit: 9223372036854775807 written as a
  // double rounds up to 2^63 and gives no value, while -2^63 is accepted. Casting a double outside
  // the range would be undefined behaviour.
  double whole = std::trunc(number);
  // [-2^63, 2^63): both bounds are exact doubles.
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(whole);
}

}  // namespace quillmoor::scripthost
