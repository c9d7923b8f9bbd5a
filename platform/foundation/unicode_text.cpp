#include "platform/foundation/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillmoor::unicode {

namespace {

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

std::string toNfc(const icu::UnicodeString& text) {
  const icu::Normalizer2* n = nfc();
  std::string out;
  if (!n) {
    text.toUTF8String(out);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normal = n->normalize(text, status);
  (U_SUCCESS(status) ? normal : text).toUTF8String(out);
  return out;
}

}  // namespace

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string canonicalKey(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return toNfc(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size())));
}

std::string foldForSearch(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // The root locale gives the default (language-independent) full mapping, e.g. U+0130 -> i +
  // U+0307.
  u.toLower(icu::Locale::getRoot());
  return toNfc(u);
}

namespace {

// A grapheme-cluster break iterator per thread: made once (ICU builds it from its rules, which
// allocates), then pointed at each text through a UText on the stack, which allocates nothing.
icu::BreakIterator* characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return iterator.get();
}

bool isAsciiByte(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

// The grapheme-cluster boundaries of one text. Between two ASCII characters there is always one,
// except inside CR LF; only the other places ask the break iterator, which is pointed at the text
// the first time one is met, so ASCII names never reach ICU.
class CharacterBoundaries {
 public:
  explicit CharacterBoundaries(std::string_view text) : text_(text) {}

  bool at(size_t offset) {
    if (offset == 0 || offset == text_.size()) return true;
    if (isAsciiByte(text_[offset - 1]) && isAsciiByte(text_[offset])) {
      return !(text_[offset - 1] == '\r' && text_[offset] == '\n');
    }
    if (betweenOthers(offset)) return true;
    if (!breaks_ && !point()) return false;
    return breaks_->isBoundary(static_cast<int32_t>(offset));
  }

 private:
  // Whether the characters on both sides of `offset` both have the grapheme-cluster break
  // property Other (most letters of most alphabets): every rule but the last involves a character
  // of another kind on one side, so there is a boundary between them, and ICU's iterator need not
  // be pointed at the text.
  bool betweenOthers(size_t offset) const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
    const auto length = static_cast<int32_t>(text_.size());
    if ((bytes[offset] & 0xC0) == 0x80) return false;  // inside a sequence: ICU decides
    int32_t next = static_cast<int32_t>(offset);
    UChar32 after;
    U8_NEXT(bytes, next, length, after);
    int32_t previous = static_cast<int32_t>(offset);
    UChar32 before;
    U8_PREV(bytes, 0, previous, before);
    return before >= 0 && after >= 0 &&
           u_getIntPropertyValue(before, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER &&
           u_getIntPropertyValue(after, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
  }

  bool point() {
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) return false;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text_.data(), static_cast<int64_t>(text_.size()), &status);
    breaks->setText(&ut, status);  // the iterator keeps a shallow clone of ut
    utext_close(&ut);
    if (U_FAILURE(status)) return false;
    breaks_ = breaks;
    return true;
  }

  std::string_view text_;
  icu::BreakIterator* breaks_ = nullptr;
};

}  // namespace

namespace {

// The first place at or after `from` where `needle` (not empty) lies in `haystack`, or npos. Only
// the places whose first and last bytes are the needle's are compared, and they are found 16 at a
// time where the processor can: find stops at every byte equal to the needle's first, which in
// most alphabets other than Latin's starts every other letter, and memmem prepares a table at
// every call, which costs more than searching a name.
size_t findFrom(std::string_view haystack, std::string_view needle, size_t from) {
  const size_t size = needle.size();
  if (haystack.size() < size || from > haystack.size() - size) return std::string_view::npos;
  const size_t last = haystack.size() - size;  // the last place the needle may begin
  const char* const text = haystack.data();
  const char first = needle.front();
  const char end = needle.back();
  size_t at = from;
#if defined(__SSE2__)
  const __m128i firsts = _mm_set1_epi8(first);
  const __m128i ends = _mm_set1_epi8(end);
  for (; at <= last && last - at >= 15; at += 16) {
    const __m128i begins = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i ending = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + size - 1));
    auto places = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(begins, firsts), _mm_cmpeq_epi8(ending, ends))));
    for (; places != 0; places &= places - 1) {
      const size_t place = at + static_cast<size_t>(__builtin_ctz(places));
      if (memcmp(text + place, needle.data(), size) == 0) return place;
    }
  }
#endif
  for (; at <= last; ++at) {
    if (text[at] == first && text[at + size - 1] == end &&
        memcmp(text + at, needle.data(), size) == 0) {
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool containsFolded(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || haystack.size() > static_cast<size_t>(INT32_MAX)) return false;
  CharacterBoundaries boundaries(haystack);
  auto next = [&](size_t from) { return findFrom(haystack, needle, from); };
  for (size_t at = next(0); at != std::string_view::npos; at = next(at + 1)) {
    // A match begins and ends between user-perceived characters: "e" is not found in "é" however
    // the accent is written, a flag is not found across two flags, a consonant not without its
    // vowel sign, an emoji not without its skin tone.
    if (boundaries.at(at) && boundaries.at(at + needle.size())) return true;
  }
  return false;
}

}  // namespace quillmoor::unicode
