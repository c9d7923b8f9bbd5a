#include "platform/foundation/value.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "platform/foundation/value_source.h"

namespace quillmoor {
namespace value_internal {

// Every shared node starts with its reference count and its size (characters, items or
// entries); the payload follows in the same block, so one Value costs one allocation. A guide
// holds millions of these, so the header is kept to eight bytes.
struct Node {
  std::atomic<uint32_t> refs{1};
  uint32_t size = 0;
};

struct StringNode : Node {
  char* chars() { return reinterpret_cast<char*>(this + 1); }
};

// A text packed into a map's allocation (Value::mapPackingTexts) has no count of its own: its refs
// field holds this flag and its distance in bytes from the map node, which counts for it. Counts of
// separate nodes never come near the flag (it would take 2^31 live Values of one node).
constexpr uint32_t kPacked = 0x80000000u;

// The node whose count a string node uses: itself, or the map it is packed in.
inline Node* countedNode(Node* node) {
  const uint32_t refs = node->refs.load(std::memory_order_relaxed);
  if (!(refs & kPacked)) return node;
  return reinterpret_cast<Node*>(reinterpret_cast<char*>(node) - (refs & ~kPacked));
}

struct ListNode : Node {
  Value* items() { return reinterpret_cast<Value*>(this + 1); }
};

struct MapNode : Node {
  ListNode* keys;  // a list of texts, shared between maps of one shape; holds one reference
  Value* values() { return reinterpret_cast<Value*>(this + 1); }
};

// A deferred Value: its source, and the Value the source makes, once a reader asks for it.
struct DeferredNode : Node {
  std::unique_ptr<const ValueSource> source;
  Value::Kind kind = Value::Kind::kNull;
  std::once_flag once;
  Value made;
};

// Numbers, and integers too large for the Value's own bits.
struct NumberNode : Node {
  double number = 0;
};
struct IntegerNode : Node {
  int64_t integer = 0;
};

static_assert(sizeof(void*) == sizeof(uint64_t) && sizeof(Value) == 8);
// Nodes other than packed texts carry a four-bit tag in their address.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);
static_assert(alignof(StringNode) >= 4);

static_assert(sizeof(StringNode) == 8);
static_assert(sizeof(ListNode) % alignof(Value) == 0);
static_assert(sizeof(MapNode) % alignof(Value) == 0);

}  // namespace value_internal

using value_internal::countedNode;
using value_internal::DeferredNode;
using value_internal::IntegerNode;
using value_internal::kPacked;
using value_internal::ListNode;
using value_internal::MapNode;
using value_internal::Node;
using value_internal::NumberNode;
using value_internal::StringNode;

namespace {

// Plain operator new: it returns storage aligned to __STDCPP_DEFAULT_NEW_ALIGNMENT__ (16, asserted
// above), which the tags in a Value's low bits need.
void* allocateNode(size_t bytes) {
  return ::operator new(bytes);
}

Node* nodeOf(const Value& shared) {
  return static_cast<Node*>(const_cast<void*>(shared.identity()));
}

// Sizes are 32-bit: no text, list or map of a guide or a script comes near 4 Gi elements.
uint32_t sizeOf(size_t count) {
  return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
}

ListNode* makeListNode(size_t count) {
  count = sizeOf(count);
  auto* node = new (allocateNode(sizeof(ListNode) + count * sizeof(Value))) ListNode();
  node->size = static_cast<uint32_t>(count);
  return node;
}

// A map node of `count` values (not yet made) over `keys`, in `bytes`, which may leave room after
// the values. REQUIRES: keys is a list Value; count fits 32 bits; bytes holds the node and values.
MapNode* makeMapNode(const Value& keys, size_t count, size_t bytes) {
  auto* node = new (allocateNode(bytes)) MapNode();
  node->keys = static_cast<ListNode*>(const_cast<void*>(keys.identity()));
  node->keys->refs.fetch_add(1, std::memory_order_relaxed);
  node->size = static_cast<uint32_t>(count);
  return node;
}

MapNode* makeMapNode(const Value& keys, size_t count) {
  count = sizeOf(count);
  return makeMapNode(keys, count, sizeof(MapNode) + count * sizeof(Value));
}

// Writes `text` and its NUL into a string node made for it. REQUIRES: text fits 32 bits.
void writeText(StringNode* node, std::string_view text) {
  node->size = static_cast<uint32_t>(text.size());
  if (!text.empty()) std::memcpy(node->chars(), text.data(), text.size());
  node->chars()[text.size()] = '\0';
}

void freeNode(Node* node, Value::Kind kind);

void releaseNode(Node* node, Value::Kind kind) {
  if (kind == Value::Kind::kString) {
    Node* counted = countedNode(node);
    if (counted != node) {
      node = counted;
      kind = Value::Kind::kMap;
    }
  }
  // acq_rel: our writes to the node happen before whichever thread frees it.
  if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) freeNode(node, kind);
}

void freeNode(Node* node, Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kString:
      static_cast<StringNode*>(node)->~StringNode();
      break;
    case Value::Kind::kList: {
      auto* list = static_cast<ListNode*>(node);
      for (uint32_t i = 0; i < list->size; ++i) list->items()[i].~Value();
      list->~ListNode();
      break;
    }
    case Value::Kind::kMap: {
      auto* map = static_cast<MapNode*>(node);
      for (uint32_t i = 0; i < map->size; ++i) {
        Value& value = map->values()[i];
        // A text packed in this very map goes with the block: releasing it would count the map.
        if (value.isString() && countedNode(nodeOf(value)) == map) continue;
        value.~Value();
      }
      releaseNode(map->keys, Value::Kind::kList);
      map->~MapNode();
      break;
    }
    case Value::Kind::kNumber:
      static_cast<NumberNode*>(node)->~NumberNode();
      break;
    case Value::Kind::kInteger:
      static_cast<IntegerNode*>(node)->~IntegerNode();
      break;
    default:
      break;
  }
  ::operator delete(node);
}

// The texts this thread made recently for keys that share their texts, in two-way sets indexed by
// a hash of the bytes, the most recent first in its set. A cache, not a table of every text: a
// text it has forgotten is made again, which costs a copy and nothing else. It holds a reference to
// each text it remembers; the slots are made on first use and freed with the thread.
class RecentTexts {
 public:
  Value share(std::string_view text) {
    if (!slots_) slots_ = std::make_unique<Value[]>(kSets * 2);
    Value* set = &slots_[(std::hash<std::string_view>{}(text) & (kSets - 1)) * 2];
    if (set[0].isString() && set[0].asString() == text) return set[0];
    if (!(set[1].isString() && set[1].asString() == text)) set[1] = Value::string(text);
    std::swap(set[0], set[1]);
    return set[0];
  }

 private:
  // 64 Ki texts: more than a week-long guide's distinct times in a handful of zone spellings, for
  // 512 KiB of slots.
  static constexpr size_t kSets = 32 * 1024;
  std::unique_ptr<Value[]> slots_;
};

Value sharedText(std::string_view text) {
  thread_local RecentTexts recent;
  return recent.share(text);
}

}  // namespace

Value Value::boolean(bool b) {
  Value v;
  v.bits_ = (uint64_t{b} << 3) | kTagBoolean;
  return v;
}

Value Value::integer(int64_t i) {
  constexpr int64_t kLimit = int64_t{1} << 61;
  if (i >= -kLimit && i < kLimit) {
    Value v;
    v.bits_ = (static_cast<uint64_t>(i) << 2) | kTagSmallInteger;
    return v;
  }
  auto* node = new (allocateNode(sizeof(IntegerNode))) IntegerNode();
  node->integer = i;
  return ofNode(node, kTagLargeInteger);
}

Value Value::number(double d) {
  auto* node = new (allocateNode(sizeof(NumberNode))) NumberNode();
  node->number = d;
  return ofNode(node, kTagNumber);
}

Value Value::string(std::string_view text) {
  // asString reads a text's node by this layout, packed or not.
  static_assert(offsetof(StringNode, size) == kTextSizeAt);
  static_assert(sizeof(StringNode) == kTextBytesAt);
  text = text.substr(0, sizeOf(text.size()));
  auto* node = new (allocateNode(sizeof(StringNode) + text.size() + 1)) StringNode();
  writeText(node, text);
  return ofNode(node, kTagString);
}

Value Value::list(std::span<const Value> items) {
  ListNode* node = makeListNode(items.size());
  for (size_t i = 0; i < items.size(); ++i) new (&node->items()[i]) Value(items[i]);
  return ofNode(node, kTagList);
}

Value Value::list(std::vector<Value>&& items) {
  ListNode* node = makeListNode(items.size());
  for (size_t i = 0; i < items.size(); ++i) new (&node->items()[i]) Value(std::move(items[i]));
  return ofNode(node, kTagList);
}

Value Value::list(std::initializer_list<Value> items) {
  return list(std::span<const Value>(items.begin(), items.size()));
}

Value Value::map(const MapKeys& keys, std::span<const Value> values) {
  size_t count = keys.size() < values.size() ? keys.size() : values.size();
  MapNode* node = makeMapNode(keys.asList(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    new (&node->values()[i]) Value(i < count ? values[i] : Value());
  }
  return ofNode(node, kTagMap);
}

Value Value::mapPackingTexts(const MapKeys& keys, std::span<const MapEntry> entries) {
  const size_t count = keys.size();
  const auto packs = [&](size_t i) {
    return i < entries.size() && entries[i].text && !keys.sharesTextsAt(i);
  };
  // What each entry holds when it packs no text.
  const auto held = [&](size_t i) {
    if (i >= entries.size()) return Value();
    return entries[i].text ? sharedText(*entries[i].text) : entries[i].value;
  };
  // Packed texts follow the values, each a string node aligned for its count field.
  constexpr size_t kAlign = alignof(StringNode);
  const size_t head = sizeof(MapNode) + count * sizeof(Value);
  size_t bytes = head;
  for (size_t i = 0; i < count; ++i) {
    if (packs(i)) {
      bytes = (bytes + kAlign - 1) / kAlign * kAlign;
      bytes += sizeof(StringNode) + entries[i].text->size() + 1;
    }
  }
  if (bytes >= kPacked) {
    // Too large to tell apart from the flag: texts of their own.
    std::vector<Value> values;
    for (size_t i = 0; i < count; ++i) {
      values.push_back(packs(i) ? Value::string(*entries[i].text) : held(i));
    }
    return map(keys, values);
  }
  MapNode* node = makeMapNode(keys.asList(), count, bytes);
  char* base = reinterpret_cast<char*>(node);
  size_t at = head;
  for (size_t i = 0; i < count; ++i) {
    Value* slot = &node->values()[i];
    if (!packs(i)) {
      new (slot) Value(held(i));
      continue;
    }
    std::string_view text = *entries[i].text;
    at = (at + kAlign - 1) / kAlign * kAlign;
    auto* packed = new (base + at) StringNode();
    packed->refs.store(kPacked | static_cast<uint32_t>(at), std::memory_order_relaxed);
    writeText(packed, text);
    at += sizeof(StringNode) + text.size() + 1;
    new (slot) Value(ofNode(packed, kTagString));
  }
  return ofNode(node, kTagMap);
}

Value Value::map(const MapKeys& keys, std::initializer_list<Value> values) {
  return map(keys, std::span<const Value>(values.begin(), values.size()));
}

Value Value::map(std::span<const std::pair<std::string, Value>> entries) {
  std::vector<std::string> names;
  std::vector<Value> values;
  for (const auto& [key, value] : entries) {
    size_t i = 0;
    while (i < names.size() && names[i] != key) ++i;
    if (i < names.size()) {
      values[i] = value;
    } else {
      names.push_back(key);
      values.push_back(value);
    }
  }
  return map(MapKeys(names), values);
}

Value Value::map(std::initializer_list<std::pair<std::string, Value>> entries) {
  return map(std::span<const std::pair<std::string, Value>>(entries.begin(), entries.size()));
}

Value Value::deferred(std::unique_ptr<const ValueSource> source) {
  auto* node = new (allocateNode(sizeof(DeferredNode))) DeferredNode();
  node->kind = source->kind();
  node->source = std::move(source);
  return ofNode(node, kTagDeferred);
}

const ValueSource* Value::source() const {
  return isDeferred() ? static_cast<DeferredNode*>(node())->source.get() : nullptr;
}

Value::Kind Value::deferredKind() const {
  return static_cast<DeferredNode*>(node())->kind;
}

const Value& Value::made() const {
  auto* deferred = static_cast<DeferredNode*>(node());
  std::call_once(deferred->once, [deferred] { deferred->made = deferred->source->make(); });
  return deferred->made;
}

Value::Value(const Value& other) noexcept : bits_(other.bits_) {
  retain();
}

Value::Value(Value&& other) noexcept : bits_(other.bits_) {
  other.bits_ = 0;
}

Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) {
    other.retain();
    release();
    bits_ = other.bits_;
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    bits_ = other.bits_;
    other.bits_ = 0;
  }
  return *this;
}

Value::~Value() {
  release();
}

void Value::retain() const noexcept {
  if (!isShared()) return;
  Node* counted = isString() ? countedNode(node()) : node();
  counted->refs.fetch_add(1, std::memory_order_relaxed);
}

void Value::release() noexcept {
  if (!isShared()) return;
  if (isDeferred()) {
    auto* deferred = static_cast<DeferredNode*>(node());
    bits_ = 0;
    if (deferred->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      deferred->~DeferredNode();
      ::operator delete(deferred);
    }
    return;
  }
  Node* shared = node();
  Kind sharedKind = kind();
  bits_ = 0;
  releaseNode(shared, sharedKind);
}

double Value::asNumber() const {
  if (isNumber()) return static_cast<NumberNode*>(node())->number;
  if (isInteger()) return static_cast<double>(asInteger());
  return 0;
}

int64_t Value::asInteger() const {
  if ((bits_ & kLowTag) == kTagSmallInteger) return static_cast<int64_t>(bits_) >> 2;
  if (isInteger()) return static_cast<IntegerNode*>(node())->integer;
  return 0;
}

std::span<const Value> Value::asList() const {
  if (isDeferred()) return made().asList();
  if (!isList()) return {};
  auto* list = static_cast<ListNode*>(node());
  return {list->items(), list->size};
}

const Value* Value::find(std::string_view key) const {
  if (isDeferred()) return made().find(key);
  if (!isMap()) return nullptr;
  auto* map = static_cast<MapNode*>(node());
  const Value* keys = map->keys->items();
  for (uint32_t i = 0; i < map->size; ++i) {
    if (keys[i].asString() == key) return &map->values()[i];
  }
  return nullptr;
}

size_t Value::mapSize() const {
  if (isDeferred()) return made().mapSize();
  return isMap() ? static_cast<MapNode*>(node())->size : 0;
}

std::string_view Value::mapKeyAt(size_t i) const {
  if (isDeferred()) return made().mapKeyAt(i);
  assert(isMap() && i < mapSize());
  return static_cast<MapNode*>(node())->keys->items()[i].asString();
}

const Value& Value::mapValueAt(size_t i) const {
  if (isDeferred()) return made().mapValueAt(i);
  assert(isMap() && i < mapSize());
  return static_cast<MapNode*>(node())->values()[i];
}

std::span<const Value> Value::mapValues() const {
  if ((bits_ & kNodeTag) != kTagMap) return {};
  auto* map = static_cast<MapNode*>(node());
  return {map->values(), map->size};
}

bool Value::hasMapKeys(const MapKeys& keys) const {
  return (bits_ & kNodeTag) == kTagMap &&
         static_cast<const void*>(static_cast<MapNode*>(node())->keys) == keys.asList().identity();
}

bool operator==(const Value& a, const Value& b) {
  using Kind = Value::Kind;
  bool aNumeric = a.isInteger() || a.isNumber();
  bool bNumeric = b.isInteger() || b.isNumber();
  if (aNumeric && bNumeric) {
    if (a.isInteger() && b.isInteger()) return a.asInteger() == b.asInteger();
    return a.asNumber() == b.asNumber();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNull:
      return true;
    case Kind::kBoolean:
      return a.asBoolean() == b.asBoolean();
    case Kind::kString:
      return a.asString() == b.asString();
    case Kind::kList: {
      auto x = a.asList(), y = b.asList();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case Kind::kMap: {
      if (a.mapSize() != b.mapSize()) return false;
      for (size_t i = 0; i < a.mapSize(); ++i) {
        const Value* other = b.find(a.mapKeyAt(i));
        if (!other || !(a.mapValueAt(i) == *other)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

void ValueSink::textMap(const TextMapKeys& keys,
                        std::span<const std::optional<std::string_view>> values) {
  beginTextMap(keys, values);
  endMap();
}

void ValueSink::beginTextMap(const TextMapKeys& keys,
                             std::span<const std::optional<std::string_view>> values) {
  beginMap();
  for (size_t i = 0; i < keys.size(); ++i) {
    key(keys.at(i));
    if (values[i]) {
      string(*values[i]);
    } else {
      null();
    }
  }
}

void ValueSink::value(const Value& v) {
  if (const ValueSource* source = v.source()) return source->write(*this);
  switch (v.kind()) {
    case Value::Kind::kNull:
      return null();
    case Value::Kind::kBoolean:
      return boolean(v.asBoolean());
    case Value::Kind::kInteger:
      return integer(v.asInteger());
    case Value::Kind::kNumber:
      return number(v.asNumber());
    case Value::Kind::kString:
      return string(v.asString());
    case Value::Kind::kList:
      beginList();
      for (const Value& item : v.asList()) value(item);
      return endList();
    case Value::Kind::kMap:
      beginMap();
      for (size_t i = 0; i < v.mapSize(); ++i) {
        key(v.mapKeyAt(i));
        value(v.mapValueAt(i));
      }
      return endMap();
  }
}

namespace {

// The list of texts a MapKeys holds.
template <typename Keys>
Value keyList(const Keys& keys) {
  std::vector<Value> texts;
  texts.reserve(keys.size());
  for (std::string_view key : keys) texts.push_back(Value::string(key));
  return Value::list(std::move(texts));
}

}  // namespace

MapKeys::MapKeys(std::initializer_list<std::string_view> keys) : keys_(keyList(keys)) {}

MapKeys::MapKeys(std::initializer_list<std::string_view> keys,
                 std::initializer_list<std::string_view> sharedTextKeys)
    : MapKeys(keys) {
  for (std::string_view key : sharedTextKeys) {
    const size_t i = indexOf(key);
    if (i < 64) sharedTexts_ |= uint64_t{1} << i;
  }
}

MapKeys::MapKeys(std::span<const std::string> keys) : keys_(keyList(keys)) {}

size_t MapKeys::indexOf(std::string_view key) const {
  auto list = keys_.asList();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].asString() == key) return i;
  }
  return list.size();
}

}  // namespace quillmoor
