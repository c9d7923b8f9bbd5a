#include "platform/foundation/json_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLMOOR_JSON_WIDE_BLOCKS 1
#endif

#include "platform/foundation/utf8.h"

namespace quillmoor {

namespace {

// Bytes a JSON string holds as they are: printable ASCII but the quote and the backslash.
constexpr bool isPlain(uint8_t byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

template <typename Unit>
Unit* put(Unit* to, std::string_view ascii) {
  for (char c : ascii) *to++ = static_cast<Unit>(static_cast<uint8_t>(c));
  return to;
}

// A code point in the writer's encoding.
char* putCode(char* to, char32_t code) {
  if (code < 0x800) {
    *to++ = static_cast<char>(0xC0 | (code >> 6));
  } else if (code < 0x10000) {
    *to++ = static_cast<char>(0xE0 | (code >> 12));
    *to++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  } else {
    *to++ = static_cast<char>(0xF0 | (code >> 18));
    *to++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *to++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  *to++ = static_cast<char>(0x80 | (code & 0x3F));
  return to;
}

char16_t* putCode(char16_t* to, char32_t code) {
  if (code >= 0x10000) {
    code -= 0x10000;
    *to++ = static_cast<char16_t>(0xD800 | (code >> 10));
    *to++ = static_cast<char16_t>(0xDC00 | (code & 0x3FF));
  } else {
    *to++ = static_cast<char16_t>(code);
  }
  return to;
}

// Copies the plain bytes from `at` on, up to the first that is not plain or `end`, and answers
// where it stopped. Sixteen bytes at a time where the processor can: `to` has room for six units
// a byte left, so a whole block may be stored before its plain part is counted.
#if defined(__SSE2__)
inline unsigned notPlainMask(__m128i block) {
  // Signed bytes: those below 0x20 are the control characters and every byte from 0x80 up.
  const __m128i low = _mm_cmpgt_epi8(_mm_set1_epi8(0x20), block);
  const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quote, backslash))));
}

inline void store(char* to, __m128i block) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
}

inline void store(char16_t* to, __m128i block) {
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(block, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_unpackhi_epi8(block, zero));
}

// The first eight (or four) bytes of `block`.
inline void storeEight(char* to, __m128i block) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), block);
}
inline void storeEight(char16_t* to, __m128i block) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(block, _mm_setzero_si128()));
}
inline void storeFour(char* to, __m128i block) {
  const auto four = static_cast<uint32_t>(_mm_cvtsi128_si32(block));
  std::memcpy(to, &four, 4);
}
inline void storeFour(char16_t* to, __m128i block) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(block, _mm_setzero_si128()));
}
inline __m128i loadFour(const uint8_t* at) {
  uint32_t four;
  std::memcpy(&four, at, 4);
  return _mm_cvtsi32_si128(static_cast<int>(four));
}

// A text of 4 to 16 bytes that needs no escape, copied as two pieces that may overlap (the bytes
// they share are stored twice, the same both times); false, with nothing copied, for any other.
template <typename Unit>
bool copyShortPlain(const uint8_t* at, size_t size, Unit*& to) {
  if (size >= 8 && size <= 16) {
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + size - 8));
    if (((notPlainMask(first) | notPlainMask(last)) & 0xFF) != 0) return false;
    storeEight(to, first);
    storeEight(to + size - 8, last);
  } else if (size >= 4 && size < 8) {
    const __m128i first = loadFour(at);
    const __m128i last = loadFour(at + size - 4);
    if (((notPlainMask(first) | notPlainMask(last)) & 0xF) != 0) return false;
    storeFour(to, first);
    storeFour(to + size - 4, last);
  } else {
    return false;
  }
  to += size;
  return true;
}
#endif

template <typename Unit>
const uint8_t* copyPlain(const uint8_t* at, const uint8_t* end, Unit*& to) {
  // The first byte by itself: the run between two words of another alphabet is one space.
  if (at == end || !isPlain(*at)) return at;
  const uint8_t* const run = at;
  *to++ = static_cast<Unit>(*at++);
#if defined(__SSE2__)
  while (end - at >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    store(to, block);
    const unsigned mask = notPlainMask(block);
    const int plain = mask ? __builtin_ctz(mask) : 16;
    at += plain;
    to += plain;
    if (mask) return at;
  }
  // The last bytes of a run of 16 or more: the block that ends with the text, whose first bytes
  // were copied already and are stored again as they were.
  if (at < end && end - run >= 16) {
    const auto back = static_cast<unsigned>(at - (end - 16));
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    store(to - back, block);
    const unsigned mask = notPlainMask(block) >> back;
    const auto plain = mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16 - back;
    at += plain;
    to += plain;
    return at;
  }
#endif
  while (at < end && isPlain(*at)) *to++ = static_cast<Unit>(*at++);
  return at;
}

// Reads the well-formed two- and three-byte sequences from `at` on (the letters of most
// alphabets, and most of the rest of the first plane), up to the first byte that starts none of
// them, and answers where it stopped: what utf8::decode would read there, without its call.
template <typename Unit>
const uint8_t* copyLetters(const uint8_t* at, const uint8_t* end, Unit*& to) {
  auto continues = [](uint8_t byte) { return (byte & 0xC0) == 0x80; };
  while (end - at >= 2) {
    // Four two-byte sequences at once: in each pair of bytes (little-endian: the lead is the low
    // byte) a lead 110xxxxx other than C0 and C1, then 10xxxxxx.
    constexpr bool kLittleEndian = std::endian::native == std::endian::little;
    if (kLittleEndian && end - at >= 8) {
      uint64_t eight;
      std::memcpy(&eight, at, 8);
      constexpr uint64_t kLow5 = 0x001F001F001F001Full;
      constexpr uint64_t kNotOverlong = 0x001E001E001E001Eull;
      constexpr uint64_t kCarry = 0x0020002000200020ull;
      if ((eight & 0xC0E0C0E0C0E0C0E0ull) == 0x80C080C080C080C0ull &&
          (((eight & kNotOverlong) + kNotOverlong) & kCarry) == kCarry) {
        if constexpr (sizeof(Unit) == 1) {
          std::memcpy(to, at, 8);  // UTF-8 as it is
          to += 8;
        } else {
          const uint64_t units = (eight & kLow5) << 6 | ((eight >> 8) & 0x003F003F003F003Full);
          std::memcpy(to, &units, 8);
          to += 4;
        }
        at += 8;
        continue;
      }
    }
    // Two at once, the same way: the end of a word.
    if (kLittleEndian && end - at >= 4) {
      uint32_t four;
      std::memcpy(&four, at, 4);
      if ((four & 0xC0E0C0E0u) == 0x80C080C0u &&
          (((four & 0x001E001Eu) + 0x001E001Eu) & 0x00200020u) == 0x00200020u) {
        if constexpr (sizeof(Unit) == 1) {
          std::memcpy(to, at, 4);
          to += 4;
        } else {
          const uint32_t units = (four & 0x001F001Fu) << 6 | ((four >> 8) & 0x003F003Fu);
          std::memcpy(to, &units, 4);
          to += 2;
        }
        at += 4;
        continue;
      }
    }
    const uint8_t lead = at[0];
    // One plain byte between two letters (a space between two words) is copied here, without
    // leaving the loop.
    if (isPlain(lead) && at[1] >= 0x80) {
      *to++ = static_cast<Unit>(lead);
      ++at;
      continue;
    }
    if (lead >= 0xC2 && lead < 0xE0 && continues(at[1])) {
      to = putCode(to, static_cast<char32_t>((lead & 0x1F) << 6 | (at[1] & 0x3F)));
      at += 2;
      continue;
    }
    // E0 (where overlong forms lie) and ED (the surrogates) are left to utf8::decode.
    if (lead > 0xE0 && lead < 0xF0 && lead != 0xED && end - at >= 3 && continues(at[1]) &&
        continues(at[2])) {
      to = putCode(
          to, static_cast<char32_t>((lead & 0x0F) << 12 | (at[1] & 0x3F) << 6 | (at[2] & 0x3F)));
      at += 3;
      continue;
    }
    break;
  }
  return at;
}

#if defined(QUILLMOOR_JSON_WIDE_BLOCKS)
bool wideBlocksSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vbmi2");
}
bool gWideBlocks = wideBlocksSupported();

// Where the processor packs 16-bit lanes (AVX-512 VBMI2), blocks of 32 bytes holding only plain
// bytes and well-formed two-byte sequences (a text in most alphabets, its spaces and punctuation
// among its letters) are read at once: every byte widened to a unit, a two-byte sequence's lead
// made the letter's unit, its second byte dropped. Reads from `at` on up to the first byte such a
// block cannot hold (or the last lead of the text, whose sequence is cut short) and answers where
// it stopped; what lies past the text is never loaded. Stores only the units it writes.
[[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,popcnt")]] const uint8_t* copyWideBlocks(
    const uint8_t* at, const uint8_t* end, char16_t*& to) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  while (at < end) {
    const auto left = static_cast<size_t>(end - at);
    auto firstBits = [](size_t count) {
      return count >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((uint32_t{1} << count) - 1);
    };
    const __m256i bytes = _mm256_maskz_loadu_epi8(firstBits(left), at);
    const __m256i next = _mm256_maskz_loadu_epi8(firstBits(left - 1), at + 1);
    // Bytes past the text load as 0, which is none of these.
    const __mmask32 plain = _mm256_cmplt_epu8_mask(_mm256_sub_epi8(bytes, _mm256_set1_epi8(0x20)),
                                                   _mm256_set1_epi8(0x60)) &
                            ~_mm256_cmpeq_epi8_mask(bytes, quote) &
                            ~_mm256_cmpeq_epi8_mask(bytes, backslash);
    const __mmask32 lead = _mm256_cmplt_epu8_mask(
        _mm256_sub_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xC2))), _mm256_set1_epi8(30));
    const __mmask32 second = _mm256_cmplt_epu8_mask(
        _mm256_sub_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0x80))), _mm256_set1_epi8(0x40));
    // Each second byte follows a lead and each lead but the block's last is followed by one.
    const uint32_t broken = ~(plain | lead | second) | (second ^ (lead << 1));
    auto count = static_cast<unsigned>(broken ? __builtin_ctz(broken) : 32);
    if (count > 0 && ((lead >> (count - 1)) & 1) != 0) --count;  // a lead whose sequence is not
    if (count == 0) break;                                       // here stays for the next read
    const __m512i units = _mm512_cvtepu8_epi16(bytes);
    const __m512i letters =
        _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(units, _mm512_set1_epi16(0x1F)), 6),
                        _mm512_and_si512(_mm512_cvtepu8_epi16(next), _mm512_set1_epi16(0x3F)));
    const __mmask32 kept = ~second & firstBits(count);
    const __m512i packed =
        _mm512_maskz_compress_epi16(kept, _mm512_mask_blend_epi16(lead, units, letters));
    const auto written = static_cast<unsigned>(__builtin_popcount(kept));
    _mm512_mask_storeu_epi16(to, firstBits(written), packed);
    to += written;
    at += count;
    if (broken != 0) break;
  }
  return at;
}
#endif

// One pass over the text, into room for the longest it can become (kMostUnits a byte, and the
// quotes): each byte escaped as \u00XX (six units), or three bytes of U+FFFD in UTF-8 for one byte
// that cannot be read. Runs of plain bytes are copied as runs, and two-byte sequences (the letters
// of most alphabets) read in place.
constexpr size_t kMostUnits = 6;

template <typename Unit>
[[gnu::noinline]] Unit* quotedInFull(Unit* to, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  *to++ = '"';
  const auto* const begin = reinterpret_cast<const uint8_t*>(text.data());
  const auto* const end = begin + text.size();
  for (const uint8_t* at = begin; at < end;) {
    at = copyPlain(at, end, to);
    if (at == end) break;
    const uint8_t byte = *at;
    if (byte >= 0x80) {
#if defined(QUILLMOOR_JSON_WIDE_BLOCKS)
      if constexpr (sizeof(Unit) == 2) {
        if (gWideBlocks) at = copyWideBlocks(at, end, to);
      }
#endif
      at = copyLetters(at, end, to);
      if (at < end && *at >= 0x80) {
        size_t i = static_cast<size_t>(at - begin);
        to = putCode(to, utf8::decode(text, i));
        at = begin + i;
      }
      continue;
    }
    ++at;
    switch (byte) {
      case '"':
        to = put(to, "\\\"");
        break;
      case '\\':
        to = put(to, "\\\\");
        break;
      case '\n':
        to = put(to, "\\n");
        break;
      case '\r':
        to = put(to, "\\r");
        break;
      case '\t':
        to = put(to, "\\t");
        break;
      case '\b':
        to = put(to, "\\b");
        break;
      case '\f':
        to = put(to, "\\f");
        break;
      default:
        to = put(to, "\\u00");
        *to++ = static_cast<Unit>(kHex[byte >> 4]);
        *to++ = static_cast<Unit>(kHex[byte & 0xF]);
        break;
    }
  }
  *to++ = '"';
  return to;
}

// Times, ids and short titles, short and plain throughout, are copied where the text is written;
// the rest is read by quotedInFull.
template <typename Unit>
inline Unit* quoted(Unit* to, std::string_view text) {
#if defined(__SSE2__)
  Unit* in = to + 1;
  if (copyShortPlain(reinterpret_cast<const uint8_t*>(text.data()), text.size(), in)) {
    *to = '"';
    *in++ = '"';
    return in;
  }
#endif
  return quotedInFull(to, text);
}

}  // namespace

bool useWideBlocks(bool wanted) {
#if defined(QUILLMOOR_JSON_WIDE_BLOCKS)
  gWideBlocks = wanted && wideBlocksSupported();
  return gWideBlocks;
#else
  (void)wanted;
  return false;
#endif
}

template <typename Unit>
Unit* JsonBuffer<Unit>::grow(size_t count) {
  const size_t wanted = std::max({capacity_ * 2, size_ + count, size_t{4096}});
  auto grown = std::make_unique_for_overwrite<Unit[]>(wanted);
  std::copy_n(data_.get(), size_, grown.get());
  data_ = std::move(grown);
  capacity_ = wanted;
  return data_.get() + size_;
}

template <typename Unit>
Unit* JsonWriter<Unit>::beginValue(size_t most) {
  Unit* to = out_.room(most + 1);
  if (needsComma_) *to++ = ',';
  needsComma_ = true;
  if (unwritten_ && !inList_.empty() && inList_.back()) ++std::get<size_t>(path_.back());
  return to;
}

template <typename Unit>
void JsonWriter<Unit>::plainValue(std::string_view text) {
  out_.commit(put(beginValue(text.size()), text));
}

template <typename Unit>
void JsonWriter<Unit>::null() {
  plainValue("null");
}

template <typename Unit>
void JsonWriter<Unit>::boolean(bool b) {
  plainValue(b ? "true" : "false");
}

template <typename Unit>
void JsonWriter<Unit>::integer(int64_t i) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, i);
  plainValue(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

template <typename Unit>
void JsonWriter<Unit>::number(double d) {
  if (!std::isfinite(d)) {
    plainValue("null");
    ++unwrittenNumbers_;
    if (unwritten_) unwritten_->push_back({path_, d});
    return;
  }
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
  plainValue(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

template <typename Unit>
void JsonWriter<Unit>::string(std::string_view text) {
  Unit* to = beginValue(2 + kMostUnits * text.size());
  out_.commit(quoted(to, text));
}

template <typename Unit>
void JsonWriter<Unit>::beginList() {
  Unit* to = beginValue(1);
  *to++ = '[';
  out_.commit(to);
  needsComma_ = false;
  if (unwritten_) {
    path_.emplace_back(static_cast<size_t>(-1));  // the first item's beginValue() makes it 0
    inList_.push_back(true);
  }
}

template <typename Unit>
void JsonWriter<Unit>::endList() {
  Unit* to = out_.room(1);
  *to++ = ']';
  out_.commit(to);
  needsComma_ = true;
  if (unwritten_) {
    path_.pop_back();
    inList_.pop_back();
  }
}

template <typename Unit>
void JsonWriter<Unit>::beginMap() {
  Unit* to = beginValue(1);
  *to++ = '{';
  out_.commit(to);
  needsComma_ = false;
  if (unwritten_) {
    path_.emplace_back(std::string_view());
    inList_.push_back(false);
  }
}

template <typename Unit>
void JsonWriter<Unit>::key(std::string_view key) {
  Unit* to = out_.room(4 + kMostUnits * key.size());
  if (needsComma_) *to++ = ',';
  to = quoted(to, key);
  *to++ = ':';
  out_.commit(to);
  needsComma_ = false;
  if (unwritten_) path_.back() = key;
}

template <typename Unit>
void JsonWriter<Unit>::endMap() {
  Unit* to = out_.room(1);
  *to++ = '}';
  out_.commit(to);
  needsComma_ = true;
  if (unwritten_) {
    path_.pop_back();
    inList_.pop_back();
  }
}

// `count` units copied with a few moves of fixed sizes (that may overlap) for up to 32 bytes, where
// a copy of a size known only now is a call.
template <typename Unit>
Unit* copyFew(Unit* to, const Unit* from, size_t count) {
  auto* d = reinterpret_cast<char*>(to);
  const auto* s = reinterpret_cast<const char*>(from);
  const size_t bytes = count * sizeof(Unit);
  if (bytes >= 16 && bytes <= 32) {
    std::memcpy(d, s, 16);
    std::memcpy(d + bytes - 16, s + bytes - 16, 16);
  } else if (bytes >= 8 && bytes < 16) {
    std::memcpy(d, s, 8);
    std::memcpy(d + bytes - 8, s + bytes - 8, 8);
  } else if (bytes >= 4 && bytes < 8) {
    std::memcpy(d, s, 4);
    std::memcpy(d + bytes - 4, s + bytes - 4, 4);
  } else {
    std::memcpy(d, s, bytes);
  }
  return to + count;
}

template <typename Unit>
Unit* JsonWriter<Unit>::textEntries(const TextMapKeys& keys,
                                    std::span<const std::optional<std::string_view>> values) {
  auto keyJson = [&keys](size_t i) {
    if constexpr (sizeof(Unit) == 1) {
      return keys.utf8Json(i);
    } else {
      return keys.utf16Json(i);
    }
  };
  size_t most = 2;
  for (size_t i = 0; i < keys.size(); ++i) {
    most += 1 + keyJson(i).size() + (values[i] ? 2 + kMostUnits * values[i]->size() : 4);
  }
  Unit* to = beginValue(most);
  *to++ = '{';
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) *to++ = ',';
    to = copyFew(to, keyJson(i).data(), keyJson(i).size());
    to = values[i] ? quoted(to, *values[i]) : put(to, std::string_view("null"));
  }
  return to;
}

template <typename Unit>
void JsonWriter<Unit>::textMap(const TextMapKeys& keys,
                               std::span<const std::optional<std::string_view>> values) {
  Unit* to = textEntries(keys, values);
  *to++ = '}';  // textEntries left room for it
  out_.commit(to);
}

template <typename Unit>
void JsonWriter<Unit>::beginTextMap(const TextMapKeys& keys,
                                    std::span<const std::optional<std::string_view>> values) {
  out_.commit(textEntries(keys, values));
  needsComma_ = keys.size() > 0;
  if (unwritten_) {
    path_.emplace_back(std::string_view());
    inList_.push_back(false);
  }
}

TextMapKeys::TextMapKeys(std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    keys_.emplace_back(key);
    JsonBuffer<char> utf8;
    JsonWriter<char>(utf8).key(key);
    utf8Json_.emplace_back(utf8.data(), utf8.size());
    JsonBuffer<char16_t> utf16;
    JsonWriter<char16_t>(utf16).key(key);
    utf16Json_.emplace_back(utf16.data(), utf16.size());
  }
}

// Value's own JSON text: the writer is above the value it writes, so this lives here.
std::string Value::toJson() const {
  JsonBuffer<char> text;
  JsonWriter<char> writer(text);
  writer.value(*this);
  return std::string(text.data(), text.size());
}

template class JsonBuffer<char>;
template class JsonBuffer<char16_t>;
template class JsonWriter<char>;
template class JsonWriter<char16_t>;

}  // namespace quillmoor
