// Word lists the generated guides draw their names, titles and descriptions from, one per script.
//
// The lists are constant and built once; any thread may read them. Accented Latin words come
// composed (NFC) or, on request, decomposed (NFD), so a guide can carry both forms of a text.
#pragma once

#include <span>
#include <string_view>

namespace quillmoor::bench {

enum class Script { kAscii, kAccentedLatin, kCyrillic, kCjk };

struct Vocabulary {
  std::string_view lang;  // written in lang attributes
  std::span<const std::string_view> nameWords;
  std::span<const std::string_view> words;
  std::string_view wordSeparator;  // "" for CJK
  std::string_view sentenceEnd;    // closes a sentence, trailing separator included
};

// decomposed only changes the accented Latin lists.
const Vocabulary& vocabularyFor(Script script, bool decomposed = false);

// Programme categories, in English as most guides write them.
std::span<const std::string_view> categories();

}  // namespace quillmoor::bench
