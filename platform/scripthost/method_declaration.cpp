#include "platform/scripthost/method_declaration.h"

#include <array>
#include <cmath>
#include <utility>

namespace quillmoor::scripthost {

namespace {

constexpr std::array<std::pair<std::string_view, ArgumentKind>, 10> kTypeNames{{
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

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool isIdentifierPart(char c) {
  return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Reads a declaration left to right; each read skips the white space before it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() {
    skipSpace();
    return position_ == text_.size();
  }
  bool take(char c) {
    skipSpace();
    if (position_ == text_.size() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  std::string_view identifier() {
    skipSpace();
    size_t start = position_;
    if (position_ < text_.size() && isIdentifierStart(text_[position_])) {
      while (position_ < text_.size() && isIdentifierPart(text_[position_])) ++position_;
    }
    return text_.substr(start, position_ - start);
  }
  // The text up to the next `c`, which is consumed; none when there is no `c`.
  std::optional<std::string_view> until(char c) {
    size_t end = text_.find(c, position_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view inside = text_.substr(position_, end - position_);
    position_ = end + 1;
    return inside;
  }
  size_t position() const { return position_; }

 private:
  void skipSpace() {
    while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
  }
  std::string_view text_;
  size_t position_ = 0;
};

DeclarationResult failure(std::string error) {
  return DeclarationResult{std::nullopt, std::move(error)};
}

std::string at(const Reader& reader) {
  return " at offset " + std::to_string(reader.position());
}

// A promise's resolve and reject come together, last; a script cannot pass either.
std::string checkPromisePair(const std::vector<DeclaredParameter>& parameters) {
  for (size_t i = 0; i < parameters.size(); ++i) {
    ArgumentKind kind = parameters[i].kind;
    if (kind == ArgumentKind::kPromiseResolve) {
      if (i + 2 != parameters.size() || parameters[i + 1].kind != ArgumentKind::kPromiseReject) {
        return "PromiseResolve must be followed by PromiseReject as the last two parameters";
      }
    } else if (kind == ArgumentKind::kPromiseReject) {
      if (i == 0 || parameters[i - 1].kind != ArgumentKind::kPromiseResolve) {
        return "PromiseReject must come right after PromiseResolve";
      }
    }
  }
  return {};
}

}  // namespace

std::string_view typeNameOf(ArgumentKind kind) {
  for (const auto& [name, k] : kTypeNames) {
    if (k == kind) return name;
  }
  return "?";
}

std::optional<ArgumentKind> argumentKindOf(std::string_view declaredTypeName) {
  std::string_view name = trim(declaredTypeName);
  if (!name.empty() && name.back() == '*') name = trim(name.substr(0, name.size() - 1));
  for (const auto& [typeName, kind] : kTypeNames) {
    if (typeName == name) return kind;
  }
  return std::nullopt;
}

bool MethodSignature::returnsPromise() const {
  return !parameters.empty() && parameters.back().kind == ArgumentKind::kPromiseReject;
}

size_t MethodSignature::scriptArgumentCount() const {
  return parameters.size() - (returnsPromise() ? 2 : 0);
}

DeclarationResult parseDeclaration(std::string_view declaration) {
  Reader reader(declaration);
  MethodSignature signature;
  signature.name = std::string(reader.identifier());
  if (signature.name.empty()) return failure("no method name" + at(reader));

  std::string_view namePart = signature.name;
  bool first = true;
  while (!reader.atEnd()) {
    if (!first) {
      namePart = reader.identifier();
      if (namePart.empty()) return failure("expected a name part" + at(reader));
    }
    first = false;
    if (!reader.take(':'))
      return failure("expected ':' after \"" + std::string(namePart) + "\"" + at(reader));
    if (!reader.take('(')) return failure("expected '(' before a type name" + at(reader));
    std::optional<std::string_view> typeName = reader.until(')');
    if (!typeName) return failure("unclosed '(' in a type name");
    std::optional<ArgumentKind> kind = argumentKindOf(*typeName);
    if (!kind) return failure("unknown type name \"" + std::string(trim(*typeName)) + "\"");
    std::string_view parameterName = reader.identifier();
    if (parameterName.empty()) return failure("expected a parameter name" + at(reader));
    signature.parameters.push_back(DeclaredParameter{
        std::string(namePart), std::string(trim(*typeName)), *kind, std::string(parameterName)});
  }
  if (std::string problem = checkPromisePair(signature.parameters); !problem.empty()) {
    return failure(problem);
  }
  return DeclarationResult{std::move(signature), {}};
}

std::string scriptNameFor(std::string_view scriptName, const MethodSignature& signature) {
  std::string_view given = trim(scriptName);
  return given.empty() ? signature.name : std::string(given);
}

std::optional<int64_t> truncateToInteger(double number) {
  if (!std::isfinite(number)) return std::nullopt;
  double whole = std::trunc(number);
  // [-2^63, 2^63): both bounds are exact doubles.
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(whole);
}

}  // namespace quillmoor::scripthost
