#include "platform/scripthost/internal/script_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/scripthost/internal/js_text.h"

namespace quillmoor::scripthost::internal {

namespace {

constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53
// Bytes a JSON string holds as they are: printable ASCII but the quote and the backslash.
constexpr bool isPlain(uint8_t byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

void appendAscii(std::u16string& out, std::string_view ascii) {
  const size_t at = out.size();
  out.resize(at + ascii.size());
  for (size_t i = 0; i < ascii.size(); ++i) out[at + i] = static_cast<uint8_t>(ascii[i]);
}

void appendString(std::u16string& out, std::string_view text) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  out.push_back(u'"');
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && isPlain(static_cast<uint8_t>(text[run]))) ++run;
    appendAscii(out, text.substr(i, run - i));
    i = run;
    if (i == text.size()) break;
    uint8_t byte = static_cast<uint8_t>(text[i]);
    if (byte >= 0x80) {
      char32_t code = decodeUtf8(text, i);
      if (code >= 0x10000) {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(code));
      }
      continue;
    }
    ++i;
    switch (byte) {
      case '"':
        out.append(u"\\\"");
        break;
      case '\\':
        out.append(u"\\\\");
        break;
      case '\n':
        out.append(u"\\n");
        break;
      case '\r':
        out.append(u"\\r");
        break;
      case '\t':
        out.append(u"\\t");
        break;
      case '\b':
        out.append(u"\\b");
        break;
      case '\f':
        out.append(u"\\f");
        break;
      default:
        out.append(u"\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
        break;
    }
  }
  out.push_back(u'"');
}

void appendDouble(std::u16string& out, double number) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  appendAscii(out, std::string_view(buffer, end - buffer));
}

class Writer {
 public:
  Writer(std::u16string& out, std::vector<UnwrittenNumber>& unwritten)
      : out_(out), unwritten_(unwritten) {}

  void write(const Value& value) {
    switch (value.kind()) {
      case Value::Kind::kNull:
        out_.append(u"null");
        return;
      case Value::Kind::kBoolean:
        out_.append(value.asBoolean() ? u"true" : u"false");
        return;
      case Value::Kind::kInteger: {
        int64_t integer = value.asInteger();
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
          out_.append(u"null");
          unwritten_.push_back({path_, number});
        }
        return;
      }
      case Value::Kind::kString:
        appendString(out_, value.asString());
        return;
      case Value::Kind::kList: {
        std::span<const Value> items = value.asList();
        out_.push_back(u'[');
        for (size_t i = 0; i < items.size(); ++i) {
          if (i > 0) out_.push_back(u',');
          path_.emplace_back(i);
          write(items[i]);
          path_.pop_back();
        }
        out_.push_back(u']');
        return;
      }
      case Value::Kind::kMap: {
        out_.push_back(u'{');
        for (size_t i = 0; i < value.mapSize(); ++i) {
          if (i > 0) out_.push_back(u',');
          std::string_view key = value.mapKeyAt(i);
          appendString(out_, key);
          out_.push_back(u':');
          path_.emplace_back(key);
          write(value.mapValueAt(i));
          path_.pop_back();
        }
        out_.push_back(u'}');
        return;
      }
    }
    out_.append(u"null");
  }

 private:
  std::u16string& out_;
  std::vector<UnwrittenNumber>& unwritten_;
  std::vector<JsonStep> path_;
};

}  // namespace

void appendScriptJson(std::u16string& out, const Value& value,
                      std::vector<UnwrittenNumber>& unwritten) {
  Writer(out, unwritten).write(value);
}

}  // namespace quillmoor::scripthost::internal
