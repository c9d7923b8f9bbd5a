// Fuzzes the script host's reading of exported method declarations and its number-to-integer
// argument conversion. (The conversion of the other argument kinds needs a JavaScript context; it
// is exercised by the host's own tests.)
//
// Input: eight bytes taken as a double for the integer conversion, the rest as a declaration.
//
// Checks, beyond the sanitizers: a declaration read into a signature has a method name and named
// parameters whose kinds are those of their type names, a promise's resolve and reject only as the
// last two; written back in its plain form it reads as the same signature; a refused declaration
// says why. An integer conversion gives the number's integer part exactly, or nothing only for
// NaN, the infinities and numbers outside the signed 64-bit range.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/scripthost/method_declaration.h"

namespace {

using namespace quillmoor::scripthost;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "method_declaration_fuzzer: %s\n", what);
  std::abort();
}

std::string plainForm(const MethodSignature& signature) {
  std::string text = signature.name;
  for (size_t i = 0; i < signature.parameters.size(); ++i) {
    const DeclaredParameter& p = signature.parameters[i];
    if (i > 0) text += " " + p.namePart;
    text += ":(" + p.typeName + ")" + p.name;
  }
  return text;
}

bool sameSignature(const MethodSignature& a, const MethodSignature& b) {
  if (a.name != b.name || a.parameters.size() != b.parameters.size()) return false;
  for (size_t i = 0; i < a.parameters.size(); ++i) {
    const DeclaredParameter& x = a.parameters[i];
    const DeclaredParameter& y = b.parameters[i];
    if (x.namePart != y.namePart || x.typeName != y.typeName || x.kind != y.kind ||
        x.name != y.name) {
      return false;
    }
  }
  return true;
}

void checkDeclaration(const std::string& text) {
  const DeclarationResult result = parseDeclaration(text);
  if (!result.signature) {
    if (result.error.empty()) fault("a declaration refused without a reason");
    return;
  }
  const MethodSignature& signature = *result.signature;
  if (signature.name.empty()) fault("a signature without a name");
  if (scriptNameFor("", signature) != signature.name) fault("the script name is not the name");
  const size_t count = signature.parameters.size();
  for (size_t i = 0; i < count; ++i) {
    const DeclaredParameter& p = signature.parameters[i];
    if (p.name.empty() || p.namePart.empty()) fault("a parameter without a name");
    if (argumentKindOf(p.typeName) != p.kind) fault("a kind that is not its type name's");
    bool promise =
        p.kind == ArgumentKind::kPromiseResolve || p.kind == ArgumentKind::kPromiseReject;
    if (promise && i + 2 < count) fault("a promise channel before the last two parameters");
  }
  if (signature.scriptArgumentCount() > count) fault("more script arguments than parameters");
  const DeclarationResult again = parseDeclaration(plainForm(signature));
  if (!again.signature || !sameSignature(signature, *again.signature)) {
    fault("the plain form of a signature does not read back as the same signature");
  }
}

void checkInteger(double number) {
  const std::optional<int64_t> integer = truncateToInteger(number);
  const bool representable =
      std::isfinite(number) && std::trunc(number) >= -0x1p63 && std::trunc(number) < 0x1p63;
  if (integer.has_value() != representable) fault("refused or accepted the wrong numbers");
  if (integer && static_cast<double>(*integer) != std::trunc(number)) {
    fault("an integer that is not the number's integer part");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Any bit pattern: NaNs and infinities included.
  checkInteger(std::bit_cast<double>(input.ConsumeIntegral<uint64_t>()));
  checkDeclaration(input.ConsumeRemainingBytesAsString());
  return 0;
}
