// The project's one JSON writer: the script's answers (UTF-16, what the engine's JSON reader
// takes) and the tools' lines (UTF-8) are written by the same code, so they say the same thing.
//
//   null, booleans   as they are
//   integers         exactly, as decimal digits (a script reads one beyond 2^53 as the nearest
//                    number it has, as it would any such JSON number)
//   numbers          the shortest text that reads back as the same double (-0 included); NaN and
//                    the infinities, which JSON cannot hold, are written as null and, when the
//                    writer is given a list, recorded there with where they lie
//   texts            every character as it is, NUL, control characters, quote and backslash
//                    escaped (\n \r \t \b \f, else \u00xx), U+2028/2029 as they are; a byte that
//                    does not start a valid UTF-8 sequence (a lone surrogate's three bytes among
//                    them) becomes one U+FFFD
//   lists and maps   in their order, without spaces; map keys are texts as above
//
// A writer appends to one JsonBuffer; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/value_source.h"

namespace quillmoor {

// A text that grows as it is written, in place: room() hands out space for up to `count` more
// units, commit() takes what was written. Unlike a string, nothing is cleared before it is
// written. Unit is char (UTF-8) or char16_t (UTF-16).
template <typename Unit>
class JsonBuffer {
 public:
  const Unit* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }
  Unit* room(size_t count) {
    return capacity_ - size_ >= count ? data_.get() + size_ : grow(count);
  }
  void commit(Unit* end) { size_ = static_cast<size_t>(end - data_.get()); }

 private:
  Unit* grow(size_t count);

  std::unique_ptr<Unit[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// One step down into a list (a position) or a map (a key, viewing the written key's own text).
using JsonStep = std::variant<size_t, std::string_view>;

// A number written as null, and where it lies (an empty path: the value itself).
struct UnwrittenNumber {
  std::vector<JsonStep> path;
  double number;
};

template <typename Unit>
class JsonWriter final : public ValueSink {
 public:
  // With `unwritten`, numbers written as null are recorded there; the keys in their paths view
  // the written values' texts, which must outlive the list. Without it, nothing is recorded and
  // writing costs nothing for it: a caller that needs the list when unwrittenNumbers() is not 0
  // writes the value again with one.
  explicit JsonWriter(JsonBuffer<Unit>& out, std::vector<UnwrittenNumber>* unwritten = nullptr)
      : out_(out), unwritten_(unwritten) {}

  // How many numbers have been written as null, recorded or not.
  size_t unwrittenNumbers() const { return unwrittenNumbers_; }

  void null() override;
  void boolean(bool b) override;
  void integer(int64_t i) override;
  void number(double d) override;
  void string(std::string_view text) override;
  void beginList() override;
  void endList() override;
  void beginMap() override;
  void key(std::string_view key) override;
  void endMap() override;
  void textMap(const TextMapKeys& keys,
               std::span<const std::optional<std::string_view>> values) override;
  void beginTextMap(const TextMapKeys& keys,
                    std::span<const std::optional<std::string_view>> values) override;

 private:
  // A value's first units: room for the comma that separates it from the one before and `most`
  // units more, the comma written, and where the value lies recorded. Returns where it goes on.
  Unit* beginValue(size_t most);
  // A map's "{" and its text entries, into room for the longest they can become, taken once.
  Unit* textEntries(const TextMapKeys& keys,
                    std::span<const std::optional<std::string_view>> values);
  // A value of ASCII characters that need no escape.
  void plainValue(std::string_view text);

  JsonBuffer<Unit>& out_;
  std::vector<UnwrittenNumber>* unwritten_;
  bool needsComma_ = false;
  size_t unwrittenNumbers_ = 0;
  // Only with `unwritten`: the path to the value being written, and which levels are lists.
  std::vector<JsonStep> path_;
  std::vector<bool> inList_;
};

// Whether UTF-16 texts are read 32 bytes at a time where the processor can (its default there),
// or only as every processor reads them; answers whether they now are. For tests of both ways:
// not while anything is being written.
bool useWideBlocks(bool wanted);

extern template class JsonBuffer<char>;
extern template class JsonBuffer<char16_t>;
extern template class JsonWriter<char>;
extern template class JsonWriter<char16_t>;

}  // namespace quillmoor
