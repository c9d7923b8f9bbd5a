#include "platform/foundation/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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

}  // namespace

template <typename Unit>
Unit* JsonBuffer<Unit>::room(size_t count) {
  if (capacity_ - size_ < count) {
    const size_t wanted = std::max({capacity_ * 2, size_ + count, size_t{4096}});
    auto grown = std::make_unique_for_overwrite<Unit[]>(wanted);
    std::copy_n(data_.get(), size_, grown.get());
    data_ = std::move(grown);
    capacity_ = wanted;
  }
  return data_.get() + size_;
}

template <typename Unit>
void JsonWriter<Unit>::ascii(std::string_view text) {
  out_.commit(put(out_.room(text.size()), text));
}

template <typename Unit>
void JsonWriter<Unit>::beforeValue() {
  if (needsComma_) ascii(",");
  needsComma_ = true;
  if (unwritten_ && !inList_.empty() && inList_.back()) ++std::get<size_t>(path_.back());
}

// One pass over the text, into room for the longest it can become: each byte escaped as \u00XX
// (six units), or three bytes of U+FFFD in UTF-8 for one byte that cannot be read.
template <typename Unit>
void JsonWriter<Unit>::quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  Unit* to = out_.room(2 + 6 * text.size());
  *to++ = '"';
  for (size_t i = 0; i < text.size();) {
    const uint8_t byte = static_cast<uint8_t>(text[i]);
    if (isPlain(byte)) {
      *to++ = static_cast<Unit>(byte);
      ++i;
      continue;
    }
    if (byte >= 0x80) {
      to = putCode(to, utf8::decode(text, i));
      continue;
    }
    ++i;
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
  out_.commit(to);
}

template <typename Unit>
void JsonWriter<Unit>::null() {
  beforeValue();
  ascii("null");
}

template <typename Unit>
void JsonWriter<Unit>::boolean(bool b) {
  beforeValue();
  ascii(b ? "true" : "false");
}

template <typename Unit>
void JsonWriter<Unit>::integer(int64_t i) {
  beforeValue();
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, i);
  ascii(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

template <typename Unit>
void JsonWriter<Unit>::number(double d) {
  beforeValue();
  if (!std::isfinite(d)) {
    ascii("null");
    if (unwritten_) unwritten_->push_back({path_, d});
    return;
  }
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
  ascii(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

template <typename Unit>
void JsonWriter<Unit>::string(std::string_view text) {
  beforeValue();
  quoted(text);
}

template <typename Unit>
void JsonWriter<Unit>::beginList() {
  beforeValue();
  ascii("[");
  needsComma_ = false;
  if (unwritten_) {
    path_.emplace_back(static_cast<size_t>(-1));  // the first item's beforeValue() makes it 0
    inList_.push_back(true);
  }
}

template <typename Unit>
void JsonWriter<Unit>::endList() {
  ascii("]");
  needsComma_ = true;
  if (unwritten_) {
    path_.pop_back();
    inList_.pop_back();
  }
}

template <typename Unit>
void JsonWriter<Unit>::beginMap() {
  beforeValue();
  ascii("{");
  needsComma_ = false;
  if (unwritten_) {
    path_.emplace_back(std::string_view());
    inList_.push_back(false);
  }
}

template <typename Unit>
void JsonWriter<Unit>::key(std::string_view key) {
  if (needsComma_) ascii(",");
  quoted(key);
  ascii(":");
  needsComma_ = false;
  if (unwritten_) path_.back() = key;
}

template <typename Unit>
void JsonWriter<Unit>::endMap() {
  ascii("}");
  needsComma_ = true;
  if (unwritten_) {
    path_.pop_back();
    inList_.pop_back();
  }
}

template class JsonBuffer<char>;
template class JsonBuffer<char16_t>;
template class JsonWriter<char>;
template class JsonWriter<char16_t>;

}  // namespace quillmoor
