// Unicode text helpers on ICU. All functions take and give UTF-8, are thread-safe and never throw.
// Ill-formed UTF-8 is handled as ICU's converter does (each bad sequence becomes U+FFFD).
#pragma once

#include <string>
#include <string_view>

namespace quillmoor::unicode {

// The comparison key under canonical equivalence: the NFC form of text. Two texts are canonically
// equivalent exactly when their keys are equal. ASCII text is its own key (no allocation-heavy
// work).
std::string canonicalKey(std::string_view text);

// Full default lowercase mapping (language-independent), then NFC, so the result can be searched
// with a plain byte substring test against another folded text.
std::string foldForSearch(std::string_view text);

// True when needle occurs in haystack as a contiguous substring that begins and ends on
// grapheme-cluster boundaries of haystack (whole user-perceived characters). Both must already be
// folded with foldForSearch. An empty needle matches nothing. Allocates nothing: a match next to
// a non-ASCII character asks a break iterator made once per thread.
bool containsFolded(std::string_view haystack, std::string_view needle);

bool isAscii(std::string_view text);

}  // namespace quillmoor::unicode
