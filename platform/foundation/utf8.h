// Reading UTF-8 one code point at a time, the way every text that leaves this process is read:
// what cannot be read becomes U+FFFD; and writing one code point. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point of the UTF-8 sequence at `i`, advancing `i` past it. A byte that does not start a
// valid sequence (malformed, overlong, a surrogate, beyond U+10FFFF) gives kReplacementCharacter
// and is passed alone. REQUIRES: i < text.size().
char32_t decode(std::string_view text, size_t& i);

// Appends the shortest UTF-8 form of `code` to `out`. REQUIRES: code <= 0x10FFFF and not a
// surrogate (those have no UTF-8 form; callers write kReplacementCharacter in their place).
void append(std::string& out, char32_t code);

}  // namespace quillmoor::utf8
