// Values written piece by piece: a ValueSink receives a value as a walk over it gives it, and a
// ValueSource is a list or map that lives elsewhere (a guide's compact block) and writes itself to
// a sink without making the Values it stands for (see Value::deferred).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace quillmoor {

// The keys of maps of texts (ValueSink::textMap), fixed when made, with each key's JSON text (the
// key quoted, then ":") made once in both of the JSON writer's encodings, so that a writer copies
// it instead of writing it again for every map. Immutable: any thread may read it.
class TextMapKeys {
 public:
  TextMapKeys(std::initializer_list<std::string_view> keys)
      : TextMapKeys(std::span<const std::string_view>(keys.begin(), keys.size())) {}
  explicit TextMapKeys(std::span<const std::string_view> keys);

  size_t size() const { return keys_.size(); }
  std::string_view at(size_t i) const { return keys_[i]; }
  std::string_view utf8Json(size_t i) const { return utf8Json_[i]; }
  std::u16string_view utf16Json(size_t i) const { return utf16Json_[i]; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> utf8Json_;
  std::vector<std::u16string> utf16Json_;
};

// Receives one value in document order: a scalar, or a list's begin, its items and its end, or a
// map's begin, each entry as key() then its value, and its end. One thread at a time.
class ValueSink {
 public:
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void integer(int64_t i) = 0;
  virtual void number(double d) = 0;
  virtual void string(std::string_view text) = 0;
  virtual void beginList() = 0;
  virtual void endList() = 0;
  virtual void beginMap() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void endMap() = 0;
  // A whole map whose values are texts or null (none), keys.at(i) with values[i]: what beginMap(),
  // then key() and string() or null() for each entry, then endMap() give, in one call.
  // REQUIRES: values.size() == keys.size().
  virtual void textMap(const TextMapKeys& keys,
                       std::span<const std::optional<std::string_view>> values);
  // The same without endMap(): the map's first entries, more to follow.
  virtual void beginTextMap(const TextMapKeys& keys,
                            std::span<const std::optional<std::string_view>> values);

  // The pieces of a whole Value, in order; a deferred Value's source writes itself.
  void value(const Value& v);

 protected:
  ~ValueSink() = default;
};

// The content of a deferred Value. Immutable: any thread may call it, several at once.
class ValueSource {
 public:
  virtual ~ValueSource() = default;
  // kList or kMap, the kind of make()'s Value.
  virtual Value::Kind kind() const = 0;
  // The ordinary Value this stands for.
  virtual Value make() const = 0;
  // Writes to `sink` exactly what sink.value(make()) would.
  virtual void write(ValueSink& sink) const = 0;
};

}  // namespace quillmoor
