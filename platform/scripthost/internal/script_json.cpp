/*
 * Writes a Value as UTF-16 JSON into a growing buffer. appendScriptJson starts a Writer, which
 * recurses through lists and maps; each piece of text reserves space with room(), fills it through
 * the returned pointer and ends with commit(). The Writer keeps the path from the root to the
 * value in hand, so that a number JSON cannot express is noted with its place while null goes into
 * the text.
 */
#include "platform/scripthost/internal/script_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/scripthost/internal/js_text.h"

namespace quillmoor::scripthost::internal {

namespace {

constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53
// Bytes a JSON string holds as they are: printable ASCII but the quote and the backslash.
constexpr bool isPlain(uint8_t byte) {
  // 0x7F passes as well, since JSON asks for escapes only below 0x20 and on the quote and the
  // backslash.
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

void appendAscii(JsonText& out, std::string_view ascii) {
  char16_t* to = out.room(ascii.size());
  for (char c : ascii) *to++ = static_cast<uint8_t>(c);
  out.commit(to);
}

char16_t* put(char16_t* to, std::u16string_view units) {
  for (char16_t unit : units) *to++ = unit;
  return to;
}

// One pass over the text, into room for the longest it can become (each byte escaped as \u00XX).
void appendString(JsonText& out, std::string_view text) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  // Reserved once, so the pointer stays good for the whole text: two quotes plus six units per
  // byte.
  char16_t* to = out.room(2 + 6 * text.size());
  *to++ = u'"';
  for (size_t i = 0; i < text.size();) {
    const uint8_t byte = static_cast<uint8_t>(text[i]);
    if (isPlain(byte)) {
      *to++ = byte;
      ++i;
      continue;
    }
    if (byte >= 0x80) {
      // This branch does not step i, so decodeUtf8 has to move it past what it read. U+1F600 less
      // 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
      char32_t code = decodeUtf8(text, i);
      if (code >= 0x10000) {
        code -= 0x10000;
        *to++ = static_cast<char16_t>(0xD800 | (code >> 10));
        *to++ = static_cast<char16_t>(0xDC00 | (code & 0x3FF));
      } else {
        *to++ = static_cast<char16_t>(code);
      }
      continue;
    }
    ++i;
    switch (byte) {
      case '"':
        to = put(to, u"\\\"");
        break;
      case '\\':
        to = put(to, u"\\\\");
        break;
      case '\n':
        to = put(to, u"\\n");
        break;
      case '\r':
        to = put(to, u"\\r");
        break;
      case '\t':
        to = put(to, u"\\t");
        break;
      case '\b':
        to = put(to, u"\\b");
        break;
      case '\f':
        to = put(to, u"\\f");
        break;
      default:
        // What is left is below 0x20 with no short escape: 0x1F ends in the digits 1f.
        to = put(to, u"\\u00");
        *to++ = kHex[byte >> 4];
        *to++ = kHex[byte & 0xF];
        break;
    }
  }
  *to++ = u'"';
  out.commit(to);
}

void appendDouble(JsonText& out, double number) {
  char buffer[32];
  // Without a format or precision, to_chars gives the shortest text that reads back the same, at
  // most 24 characters, so the buffer suffices. NaN and the infinities must be kept out by the
  // caller, as their names are not JSON.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  appendAscii(out, std::string_view(buffer, end - buffer));
}

class Writer {
 public:
  Writer(JsonText& out, std::vector<UnwrittenNumber>& unwritten)
      : out_(out), unwritten_(unwritten) {}

  void write(const Value& value) {
    switch (value.kind()) {
      case Value::Kind::kNull:
        appendAscii(out_, "null");
        return;
      case Value::Kind::kBoolean:
        appendAscii(out_, value.asBoolean() ? "true" : "false");
        return;
      case Value::Kind::kInteger: {
        int64_t integer = value.asInteger();
        // Compared as a double, so the lowest int64_t needs no negation that would overflow. 2^53
        // + 3 takes the other branch and is written as 9007199254740996, the double it converts
        // to.
        if (std::fabs(static_cast<double>(integer)) <= kMaxSafeInteger) {
          char buffer[24];
          auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, integer);
          appendAscii(out_, std::string_view(buffer, end - buffer));
        } else {
          appendDouble(out_, static_cast<double>(integer));
        }
        return;
      }
      case Value::Kind::kNumber: {
        double number = value.asNumber();
        if (std::isfinite(number)) {
          appendDouble(out_, number);
        } else {
          appendAscii(out_, "null");
          // For a map whose key a holds [1, NaN], the text gets [1,null] and the entry gets the
          // path a, 1. The path is copied, because path_ shrinks again on the way back up.
          unwritten_.push_back({path_, number});
        }
        return;
      }
      case Value::Kind::kString:
        appendString(out_, value.asString());
        return;
      case Value::Kind::kList: {
        std::span<const Value> items = value.asList();
        appendAscii(out_, "[");
        for (size_t i = 0; i < items.size(); ++i) {
          if (i > 0) appendAscii(out_, ",");
          path_.emplace_back(i);
          write(items[i]);
          path_.pop_back();
        }
        appendAscii(out_, "]");
        return;
      }
      case Value::Kind::kMap: {
        appendAscii(out_, "{");
        for (size_t i = 0; i < value.mapSize(); ++i) {
          if (i > 0) appendAscii(out_, ",");
          std::string_view key = value.mapKeyAt(i);
          appendString(out_, key);
          appendAscii(out_, ":");
          path_.emplace_back(key);
          write(value.mapValueAt(i));
          path_.pop_back();
        }
        appendAscii(out_, "}");
        return;
      }
    }
    appendAscii(out_, "null");
  }

 private:
  JsonText& out_;
  std::vector<UnwrittenNumber>& unwritten_;
  std::vector<JsonStep> path_;
};

}  // namespace

char16_t* JsonText::room(size_t count) {
  if (capacity_ - size_ < count) {
    // At least doubling keeps many small appends cheap: with 4000 of 4096 units used, asking for
    // 200 gives 8192. Only committed units are copied, and pointers from an earlier room() are
    // dead afterwards.
    const size_t wanted = std::max({capacity_ * 2, size_ + count, size_t{4096}});
    auto grown = std::make_unique_for_overwrite<char16_t[]>(wanted);
    std::copy_n(data_.get(), size_, grown.get());
    data_ = std::move(grown);
    capacity_ = wanted;
  }
  return data_.get() + size_;
}

void appendScriptJson(JsonText& out, const Value& value, std::vector<UnwrittenNumber>& unwritten) {
  Writer(out, unwritten).write(value);
}

}  // namespace quillmoor::scripthost::internal
