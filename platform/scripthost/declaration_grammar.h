// The grammar of an exported method's declaration (method_declaration.h), readable at compile time:
// the host reads declarations with it when it binds a module, and exportMethod (method_export.h)
// reads the same text while the module compiles, to check it against the native method.
//
// Pure constexpr functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quillmoor::scripthost {

enum class ArgumentKind {
  kText,
  kInteger,
  kNumber,
  kBoolean,
  kMap,
  kList,
  kAny,
  kResponseCallback,
  kPromiseResolve,
  kPromiseReject,
};

namespace grammar {

inline constexpr std::array<std::pair<std::string_view, ArgumentKind>, 10> kTypeNames{{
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
}};

constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
constexpr bool isIdentifierPart(char c) {
  return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

constexpr std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The kind a declared type name gives, read without a trailing pointer mark.
constexpr std::optional<ArgumentKind> kindOf(std::string_view declaredTypeName) {
  std::string_view name = trim(declaredTypeName);
  if (!name.empty() && name.back() == '*') name = trim(name.substr(0, name.size() - 1));
  for (const auto& [typeName, kind] : kTypeNames) {
    if (typeName == name) return kind;
  }
  return std::nullopt;
}

// Reads a declaration left to right; each read skips the white space before it.
class Reader {
 public:
  constexpr explicit Reader(std::string_view text) : text_(text) {}

  constexpr bool atEnd() {
    skipSpace();
    return position_ == text_.size();
  }
  constexpr bool take(char c) {
    skipSpace();
    if (position_ == text_.size() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  constexpr std::string_view identifier() {
    skipSpace();
    size_t start = position_;
    if (position_ < text_.size() && isIdentifierStart(text_[position_])) {
      while (position_ < text_.size() && isIdentifierPart(text_[position_])) ++position_;
    }
    return text_.substr(start, position_ - start);
  }
  // The text up to the next `c`, which is consumed; none when there is no `c`.
  constexpr std::optional<std::string_view> until(char c) {
    size_t end = text_.find(c, position_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view inside = text_.substr(position_, end - position_);
    position_ = end + 1;
    return inside;
  }
  constexpr size_t position() const { return position_; }

 private:
  constexpr void skipSpace() {
    while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
  }
  std::string_view text_;
  size_t position_ = 0;
};

enum class Problem {
  kNone,
  kNoMethodName,       // at `position`
  kNoNamePart,         // at `position`
  kNoColon,            // after `subject`, at `position`
  kNoOpenParenthesis,  // at `position`
  kUnclosedParenthesis,
  kUnknownType,       // `subject`
  kNoParameterName,   // at `position`
  kPromisePairApart,  // PromiseResolve not followed by PromiseReject as the last two
  kRejectAlone,       // PromiseReject not right after PromiseResolve
};

struct Parameter {
  std::string_view namePart;  // the name part before the type (the method name for the first)
  std::string_view typeName;  // trimmed, pointer mark kept
  ArgumentKind kind;
  std::string_view name;
};

struct Outcome {
  std::string_view name;  // the method name
  Problem problem = Problem::kNone;
  size_t position = 0;
  std::string_view subject;
};

// Reads `declaration`, handing each parameter to `onParameter` in order; stops at the first
// problem. Where the promise's pair stands is promisePairProblem's to say.
template <typename OnParameter>
constexpr Outcome read(std::string_view declaration, OnParameter&& onParameter) {
  Reader reader(declaration);
  Outcome outcome;
  auto fail = [&](Problem problem, std::string_view subject = {}) {
    outcome.problem = problem;
    outcome.position = reader.position();
    outcome.subject = subject;
    return outcome;
  };
  outcome.name = reader.identifier();
  if (outcome.name.empty()) return fail(Problem::kNoMethodName);
  std::string_view namePart = outcome.name;
  bool first = true;
  while (!reader.atEnd()) {
    if (!first) {
      namePart = reader.identifier();
      if (namePart.empty()) return fail(Problem::kNoNamePart);
    }
    first = false;
    if (!reader.take(':')) return fail(Problem::kNoColon, namePart);
    if (!reader.take('(')) return fail(Problem::kNoOpenParenthesis);
    std::optional<std::string_view> typeName = reader.until(')');
    if (!typeName) return fail(Problem::kUnclosedParenthesis);
    std::optional<ArgumentKind> kind = kindOf(*typeName);
    if (!kind) return fail(Problem::kUnknownType, trim(*typeName));
    std::string_view parameterName = reader.identifier();
    if (parameterName.empty()) return fail(Problem::kNoParameterName);
    onParameter(Parameter{namePart, trim(*typeName), *kind, parameterName});
  }
  return outcome;
}

// A promise's resolve and reject come together, last; a script cannot pass either. kNone, or
// kPromisePairApart or kRejectAlone for the first parameter out of place.
template <typename Kinds>
constexpr Problem promisePairProblem(const Kinds& kinds, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (kinds[i] == ArgumentKind::kPromiseResolve) {
      if (i + 2 != count || kinds[i + 1] != ArgumentKind::kPromiseReject) {
        return Problem::kPromisePairApart;
      }
    } else if (kinds[i] == ArgumentKind::kPromiseReject) {
      if (i == 0 || kinds[i - 1] != ArgumentKind::kPromiseResolve) return Problem::kRejectAlone;
    }
  }
  return Problem::kNone;
}

}  // namespace grammar
}  // namespace quillmoor::scripthost
