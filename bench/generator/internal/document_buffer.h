// Collects the document's text and hands it to the sink in pieces of about 1 MiB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bench/generator/output_sink.h"

namespace quillmoor::bench::internal {

class DocumentBuffer {
 public:
  explicit DocumentBuffer(OutputSink& sink) : sink_(sink) { text_.reserve(kFlushAt + 64 * 1024); }

  void put(std::string_view text) { text_.append(text); }
  void put(char c) { text_.push_back(c); }

  // Text with the XML specials replaced; in attribute values the double quote too.
  void putEscaped(std::string_view text, bool attribute = false) {
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      std::string_view entity;
      switch (text[i]) {
        case '&':
          entity = "&amp;";
          break;
        case '<':
          entity = "&lt;";
          break;
        case '>':
          entity = "&gt;";
          break;
        case '"':
          if (attribute) entity = "&quot;";
          break;
        default:
          break;
      }
      if (entity.empty()) continue;
      text_.append(text.substr(from, i - from));
      text_.append(entity);
      from = i + 1;
    }
    text_.append(text.substr(from));
  }

  // Call between elements.
  void flushIfFull() {
    if (text_.size() >= kFlushAt) flush();
  }

  void flush() {
    sink_.write(text_);
    written_ += static_cast<int64_t>(text_.size());
    text_.clear();
  }

  int64_t bytesWritten() const { return written_ + static_cast<int64_t>(text_.size()); }

 private:
  static constexpr size_t kFlushAt = 1 << 20;

  OutputSink& sink_;
  std::string text_;
  int64_t written_ = 0;
};

}  // namespace quillmoor::bench::internal
