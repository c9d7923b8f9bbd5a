#include "platform/foundation/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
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
  // The root locale gives the default (language-independent) full mapping, e.g. U+0130 -> i + U+0307.
  u.toLower(icu::Locale::getRoot());
  return toNfc(u);
}

bool containsFolded(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return false;
  size_t at = haystack.find(needle);
  while (at != std::string_view::npos) {
    // A match must not cut a character apart or split a base letter from its combining marks:
    // "e" is not found in "é" however the accent is written.
    size_t end = at + needle.size();
    bool startOk = true;
    bool endOk = true;
    if (end < haystack.size()) {
      UChar32 next;
      int32_t i = static_cast<int32_t>(end);
      U8_NEXT(reinterpret_cast<const uint8_t*>(haystack.data()), i,
              static_cast<int32_t>(haystack.size()), next);
      endOk = (static_cast<unsigned char>(haystack[end]) & 0xC0) != 0x80 &&
              u_getCombiningClass(next) == 0 && !u_hasBinaryProperty(next, UCHAR_GRAPHEME_EXTEND);
    }
    if (at > 0) {
      startOk = (static_cast<unsigned char>(haystack[at]) & 0xC0) != 0x80;
      if (startOk) {
        UChar32 first;
        int32_t i = static_cast<int32_t>(at);
        U8_NEXT(reinterpret_cast<const uint8_t*>(haystack.data()), i,
                static_cast<int32_t>(haystack.size()), first);
        startOk = u_getCombiningClass(first) == 0 &&
                  !u_hasBinaryProperty(first, UCHAR_GRAPHEME_EXTEND);
      }
    }
    if (startOk && endOk) return true;
    at = haystack.find(needle, at + 1);
  }
  return false;
}

}  // namespace quillmoor::unicode
