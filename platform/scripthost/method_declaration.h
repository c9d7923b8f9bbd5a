// Reading an exported method's declaration.
//
// A declaration names the native method's name parts and, for each argument, its declared type
// name and parameter name:
//
//   getEpg:(Text *)_url callback:(ResponseCallback)callback
//   getCount:(ResponseCallback)callback
//   ping
//
// The method's name is the first name part, trimmed of white space. A type name is read without a
// trailing pointer mark ("Integer *" is "Integer"). The type names and the argument kinds they
// give:
//
//   Text              a string; null or undefined give no value
//   Integer           a finite number, truncated toward zero to a signed 64-bit integer
//   Number            any number
//   Boolean           true or false
//   Map               a plain object (or null)
//   List              an array (or null)
//   Any               any value that converts to a Value
//   ResponseCallback  a function, called at most once with one array of values
//   PromiseResolve    with PromiseReject right after it, the last two parameters: the method
//   PromiseReject     answers through a promise the call returns; the script passes neither
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scripthost/declaration_grammar.h"

namespace quillmoor::scripthost {

// The kind a declared type name gives, read without a trailing pointer mark; none when unknown.
std::optional<ArgumentKind> argumentKindOf(std::string_view declaredTypeName);

struct DeclaredParameter {
  std::string
      namePart;  // the name part before this parameter's type (the method name for the first)
  std::string typeName;  // as declared, trimmed, pointer mark kept
  ArgumentKind kind;
  std::string name;
};

struct MethodSignature {
  std::string name;  // the first name part, trimmed
  std::vector<DeclaredParameter> parameters;

  bool returnsPromise() const;
  // The parameters the script passes: all but a promise's resolve and reject.
  size_t scriptArgumentCount() const;
};

struct DeclarationResult {
  std::optional<MethodSignature> signature;
  std::string error;  // why the declaration cannot be read, when there is no signature
};

DeclarationResult parseDeclaration(std::string_view declaration);

// The name the script calls a method by: `scriptName` when given, else the declaration's first
// name part, trimmed.
std::string scriptNameFor(std::string_view scriptName, const MethodSignature& signature);

// Converts a script number to a signed 64-bit integer, dropping any fraction (toward zero):
// 2.9 -> 2, -2.9 -> -2, -0.5 -> 0. No value for NaN, the infinities and numbers whose integer part
// lies outside the signed 64-bit range.
std::optional<int64_t> truncateToInteger(double number);

}  // namespace quillmoor::scripthost
