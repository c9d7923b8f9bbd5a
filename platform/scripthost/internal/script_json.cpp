#include "platform/scripthost/internal/script_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/scripthost/internal/js_text.h"

namespace quillmoor::scripthost::internal {

namespace {

constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Bytes a JSON string holds as they are: printable ASCII but the quote and the backslash.
constexpr bool isPlain(uint8_t byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && isPlain(static_cast<uint8_t>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    uint8_t byte = static_cast<uint8_t>(text[i]);
    if (byte >= 0x80) {
      size_t start = i;
      if (decodeUtf8(text, i) == kReplacementCharacter) {
        out.append(kReplacementUtf8);
      } else {
        out.append(text.data() + start, i - start);
      }
      continue;
    }
    ++i;
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
        break;
    }
  }
  out.push_back('"');
}

void appendDouble(std::string& out, double number) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, end);
}

class Writer {
 public:
  Writer(std::string& out, std::vector<UnwrittenNumber>& unwritten)
      : out_(out), unwritten_(unwritten) {}

  void write(const Value& value) {
    switch (value.kind()) {
      case Value::Kind::kNull:
        out_.append("null");
        return;
      case Value::Kind::kBoolean:
        out_.append(value.asBoolean() ? "true" : "false");
        return;
      case Value::Kind::kInteger: {
        int64_t integer = value.asInteger();
        if (std::fabs(static_cast<double>(integer)) <= kMaxSafeInteger) {
          char buffer[24];
          auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, integer);
          out_.append(buffer, end);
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
          out_.append("null");
          unwritten_.push_back({path_, number});
        }
        return;
      }
      case Value::Kind::kString:
        appendString(out_, value.asString());
        return;
      case Value::Kind::kList: {
        std::span<const Value> items = value.asList();
        out_.push_back('[');
        for (size_t i = 0; i < items.size(); ++i) {
          if (i > 0) out_.push_back(',');
          path_.emplace_back(i);
          write(items[i]);
          path_.pop_back();
        }
        out_.push_back(']');
        return;
      }
      case Value::Kind::kMap: {
        out_.push_back('{');
        for (size_t i = 0; i < value.mapSize(); ++i) {
          if (i > 0) out_.push_back(',');
          std::string_view key = value.mapKeyAt(i);
          appendString(out_, key);
          out_.push_back(':');
          path_.emplace_back(key);
          write(value.mapValueAt(i));
          path_.pop_back();
        }
        out_.push_back('}');
        return;
      }
    }
    out_.append("null");
  }

 private:
  std::string& out_;
  std::vector<UnwrittenNumber>& unwritten_;
  std::vector<JsonStep> path_;
};

}  // namespace

void appendScriptJson(std::string& out, const Value& value,
                      std::vector<UnwrittenNumber>& unwritten) {
  Writer(out, unwritten).write(value);
}

}  // namespace quillmoor::scripthost::internal
