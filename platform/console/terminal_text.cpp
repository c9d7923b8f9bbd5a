#include "platform/console/terminal_text.h"

#include "platform/foundation/utf8.h"

namespace quillmoor::console {

std::string textForTerminal(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t code = utf8::decode(text, i);
    if (code == '\t' || code == '\n' || code == '\v' || code == '\f' || code == '\r') {
      safe.push_back(' ');
    } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      utf8::append(safe, utf8::kReplacementCharacter);
    } else if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
      continue;
    } else {
      utf8::append(safe, code);
    }
  }
  return safe;
}

}  // namespace quillmoor::console
