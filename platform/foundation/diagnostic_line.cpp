/*
 * Joins the text and its newline in one buffer, so that a single fwrite carries both, then
 * flushes.
 */
#include "platform/foundation/diagnostic_line.h"

#include <string>

namespace quillmoor {

void writeDiagnosticLine(std::FILE* stream, std::string_view text) {
  std::string whole;
  whole.reserve(text.size() + 1);
  whole.append(text);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace quillmoor
