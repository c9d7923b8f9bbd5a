// The JSON text of a Value, for the engine's JSON reader: reading the text gives the script value
// the Value stands for, made the way JSON.parse makes values (own data properties on fresh plain
// objects and arrays, nothing looked up on a prototype, no script code run).
//
//   null, booleans      as they are
//   integers            exact up to 2^53 in magnitude; beyond, the nearest number the script has
//                       (what converting the integer to a double gives)
//   numbers             the shortest text that reads back as the same double (-0 included); NaN
//                       and the infinities, which JSON cannot hold, are written as null and
//                       listed in `unwritten` with where they lie, for the caller to set afterwards
//   texts               every character as it is (the UTF-8 text read as UTF-16, which is what
//                       the engine holds), NUL, control characters, quote and backslash escaped,
//                       U+2028/2029 as they are; a byte that does not start a valid UTF-8
//                       sequence (a lone surrogate's three bytes among them) becomes one U+FFFD,
//                       exactly as JsString reads it
//   lists and maps      in their order; map keys are texts as above
//
// The text is UTF-16, as the engine takes it: read from UTF-8, a guide's text would cost the
// engine a conversion slower than reading the JSON itself. Pure; any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/value.h"

namespace quillmoor::scripthost::internal {

// One step down into a list (a position) or a map (a key, viewing the written Value's own text).
using JsonStep = std::variant<size_t, std::string_view>;

struct UnwrittenNumber {
  std::vector<JsonStep> path;  // empty: the value itself
  double number;
};

// A UTF-16 text that grows as it is written, in place: room() hands out space for up to `count`
// more units, commit() takes what was written. Unlike a string, nothing is cleared before it is
// written. One owner at a time.
class JsonText {
 public:
  const char16_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }
  char16_t* room(size_t count);
  void commit(char16_t* end) { size_ = static_cast<size_t>(end - data_.get()); }

 private:
  std::unique_ptr<char16_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Appends the JSON text of `value` to `out`. REQUIRES: `value` outlives `unwritten`.
void appendScriptJson(JsonText& out, const Value& value, std::vector<UnwrittenNumber>& unwritten);

}  // namespace quillmoor::scripthost::internal
