// Reading UTF-8 one code point at a time, the way every text that leaves this process is read:
// what cannot be read becomes U+FFFD. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmoor::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point of the UTF-8 sequence at `i`, advancing `i` past it. A byte that does not start a
// valid sequence (malformed, overlong, a surrogate, beyond U+10FFFF) gives kReplacementCharacter
// and is passed alone. REQUIRES: i < text.size().
char32_t decode(std::string_view text, size_t& i);

}  // namespace quillmoor::utf8
