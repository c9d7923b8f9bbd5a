// Value: what native code hands to the script and back.
//
// A Value is null, a boolean, a signed 64-bit integer, a number, a text, an ordered list or a
// string-keyed map. Values are immutable; copying one is O(1) (texts, lists and maps share their
// node through an atomic reference count), so any thread may copy, read and drop Values that other
// threads also hold. A map keeps its entries in the order they were given; its keys are shared by
// every map made from the same MapKeys, which keeps the many small maps of a guide compact.
//
// "No value" (an entry that holds nothing) is the null Value.
//
// A deferred Value is a list or a map whose content lives elsewhere (value_source.h): it reads as
// the Value its source makes, made the first time a reader asks for its content and kept with it,
// while a writer (ValueSink::value) has the source write itself and makes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoor {

namespace value_internal {
struct Node;
}

class MapKeys;
class ValueSource;

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBoolean, kInteger, kNumber, kString, kList, kMap };

  Value() noexcept = default;
  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value integer(int64_t i);
  static Value number(double d);
  static Value string(std::string_view text);
  static Value list(std::span<const Value> items);
  static Value list(std::vector<Value>&& items);
  static Value list(std::initializer_list<Value> items);
  // REQUIRES: values.size() == keys.size().
  static Value map(const MapKeys& keys, std::span<const Value> values);
  static Value map(const MapKeys& keys, std::initializer_list<Value> values);
  // One entry of mapPackingTexts (defined below the class).
  struct MapEntry;
  // A map whose texts are copied into the map's own allocation: one allocation for the map and all
  // of them, where a map of separate texts costs one each (every allocation costs a header and
  // rounding, which adds up over a guide's millions of programmes). It reads as any other map. A
  // text taken out of it (find, mapValueAt, a copy) is an ordinary string Value that keeps the
  // whole map alive.
  //
  // A text under a key that `keys` marks as sharing its texts is not copied in: the map holds a
  // text node of its own with those bytes, the one this thread made for an earlier map when the
  // thread still remembers it. Such texts (a guide's times) recur in many maps, so most maps hold
  // an eight-byte reference where a copy would cost its bytes and a header. Each thread remembers
  // a bounded number of recent texts (about 64 Ki, with the bytes they hold) for its own life.
  // REQUIRES: entries.size() == keys.size().
  static Value mapPackingTexts(const MapKeys& keys, std::span<const MapEntry> entries);
  // A map with keys of its own, in the given order; a later duplicate key replaces the value.
  static Value map(std::span<const std::pair<std::string, Value>> entries);
  static Value map(std::initializer_list<std::pair<std::string, Value>> entries);

  // A list or a map standing for what `source` makes (see the header's comment).
  // REQUIRES: source->kind() is Kind::kList or Kind::kMap.
  static Value deferred(std::unique_ptr<const ValueSource> source);

  Value(const Value& other) noexcept;
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind kind() const {
    switch (bits_ & kLowTag) {
      case kTagString:
        return Kind::kString;
      case kTagBoolean:
        return isDeferred() ? deferredKind() : Kind::kBoolean;
      case kTagSmallInteger:
        return Kind::kInteger;
      default:
        break;
    }
    if (bits_ == 0) return Kind::kNull;
    switch (bits_ & kNodeTag) {
      case kTagList:
        return Kind::kList;
      case kTagMap:
        return Kind::kMap;
      case kTagNumber:
        return Kind::kNumber;
      default:
        return Kind::kInteger;
    }
  }
  bool isNull() const { return bits_ == 0; }
  bool isBoolean() const { return (bits_ & kDeferredMask) == kTagBoolean; }
  bool isInteger() const {
    return (bits_ & kLowTag) == kTagSmallInteger || (bits_ & kNodeTag) == kTagLargeInteger;
  }
  bool isNumber() const { return (bits_ & kNodeTag) == kTagNumber; }
  bool isString() const { return (bits_ & kLowTag) == kTagString; }
  bool isList() const {
    return ((bits_ & kNodeTag) == kTagList && bits_ != 0) ||
           (isDeferred() && deferredKind() == Kind::kList);
  }
  bool isMap() const {
    return (bits_ & kNodeTag) == kTagMap || (isDeferred() && deferredKind() == Kind::kMap);
  }
  // The source of a deferred Value, or nullptr for any other.
  const ValueSource* source() const;

  // Accessors. REQUIRES: the Value is of that kind (checked; a wrong kind gives the zero value).
  bool asBoolean() const { return isBoolean() && (bits_ >> 3) != 0; }
  int64_t asInteger() const;
  double asNumber() const;  // integers convert
  std::string_view asString() const {
    if (!isString()) return {};
    // A text's node: its count and its size (four bytes each), then its bytes (value.cpp holds
    // the node to this layout).
    const auto* node = reinterpret_cast<const char*>(bits_ & ~kLowTag);
    uint32_t size = 0;
    std::memcpy(&size, node + kTextSizeAt, sizeof size);
    return {node + kTextBytesAt, size};
  }
  std::span<const Value> asList() const;

  // Map access: the value under key, or nullptr when the Value is not a map or has no such key.
  const Value* find(std::string_view key) const;
  size_t mapSize() const;
  // The key and the value of the i-th entry, in the map's order. REQUIRES: the Value is a map and
  // i < mapSize() (checked in debug builds only: these serve loops over the entries).
  std::string_view mapKeyAt(size_t i) const;
  const Value& mapValueAt(size_t i) const;
  // The values of a map made here (not deferred), in the map's order; empty for any other Value.
  std::span<const Value> mapValues() const;
  // Whether the Value is a map made here (not deferred) over `keys` itself, as Value::map and
  // mapPackingTexts given them make it: a check of one pointer, where comparing the keys reads
  // each. A map of equal keys made over another key list answers false.
  bool hasMapKeys(const MapKeys& keys) const;

  // Deep structural equality (integers and numbers compare by numeric value).
  friend bool operator==(const Value& a, const Value& b);

  // Compact JSON text; null for null, numbers as JSON numbers, texts escaped.
  std::string toJson() const;

  // Identity of the shared node, for tests that check nothing was copied.
  const void* identity() const { return isShared() ? node() : nullptr; }

 private:
  // A Value is eight bytes (a guide holds millions of them). 0 is null. The two low bits tell a
  // text (01: the bits are its node, aligned to 4, plus the tag), a boolean (010, shifted left by
  // 3) or a deferred Value (110: its node, aligned to 16), and an integer that fits in 62 bits (11,
  // shifted left by 2). With 00 the bits are a node aligned to 16 whose bits 2 and 3 tell a list,
  // a map, a number or a larger integer.
  static constexpr size_t kTextSizeAt = 4;
  static constexpr size_t kTextBytesAt = 8;
  static constexpr uint64_t kLowTag = 3;
  static constexpr uint64_t kTagString = 1;
  static constexpr uint64_t kTagBoolean = 2;
  static constexpr uint64_t kDeferredMask = 7;
  static constexpr uint64_t kTagDeferred = 6;
  static constexpr uint64_t kTagSmallInteger = 3;
  static constexpr uint64_t kNodeTag = 15;
  static constexpr uint64_t kTagList = 0;
  static constexpr uint64_t kTagMap = 4;
  static constexpr uint64_t kTagNumber = 8;
  static constexpr uint64_t kTagLargeInteger = 12;

  bool isDeferred() const { return (bits_ & kDeferredMask) == kTagDeferred; }
  Kind deferredKind() const;
  // The Value a deferred Value stands for, made on first use. REQUIRES: isDeferred().
  const Value& made() const;
  bool isShared() const {
    return (bits_ & kLowTag) == kTagString || ((bits_ & kLowTag) == 0 && bits_ != 0) ||
           isDeferred();
  }
  value_internal::Node* node() const {
    return reinterpret_cast<value_internal::Node*>(bits_ & ~(isString() ? kLowTag : kNodeTag));
  }
  static Value ofNode(const void* node, uint64_t tag) {
    Value v;
    v.bits_ = reinterpret_cast<uint64_t>(node) | tag;
    return v;
  }
  void retain() const noexcept;
  void release() noexcept;

  uint64_t bits_ = 0;
};

// One entry of Value::mapPackingTexts: a text to copy into the map, or (no text) a Value to hold.
struct Value::MapEntry {
  std::optional<std::string_view> text;
  Value value;
};

// The ordered key list shared by many maps of the same shape. Immutable, cheap to copy.
class MapKeys {
 public:
  MapKeys(std::initializer_list<std::string_view> keys);
  // Keys whose texts maps share rather than pack (Value::mapPackingTexts). A key of
  // sharedTextKeys that is not among the first 64 of keys is ignored.
  MapKeys(std::initializer_list<std::string_view> keys,
          std::initializer_list<std::string_view> sharedTextKeys);
  explicit MapKeys(std::span<const std::string> keys);
  size_t size() const { return keys_.asList().size(); }
  std::string_view at(size_t i) const { return keys_.asList()[i].asString(); }
  // Index of key, or size() when absent.
  size_t indexOf(std::string_view key) const;
  const Value& asList() const { return keys_; }
  // Whether maps share the texts given under the key at i rather than pack them.
  bool sharesTextsAt(size_t i) const { return i < 64 && ((sharedTexts_ >> i) & 1) != 0; }

 private:
  Value keys_;                // a list of texts
  uint64_t sharedTexts_ = 0;  // bit i: the key at i shares its texts
};

}  // namespace quillmoor
