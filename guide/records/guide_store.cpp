#include "guide/records/guide_store.h"

#include <atomic>
#include <utility>

#include "guide/records/guide_block.h"
#include "guide/records/guide_maps.h"
#include "platform/foundation/unicode_text.h"

namespace quillmoor::guide {

namespace {

// A channel map's display name, read from its block when it has one (without making the map).
std::string_view displayNameOf(const Value& channelMap) {
  if (std::optional<BlockChannelRef> ref = blockChannelOf(channelMap)) {
    return ref->block->channel(ref->channel).channel.display_name;
  }
  const Value* name = textEntry(channelMap, "display_name");
  return name ? name->asString() : std::string_view();
}

}  // namespace

Value StoreEntry::readChannel() const {
  if (std::optional<BlockChannelRef> ref = blockChannelOf(channel)) {
    return blockChannelValue(*ref->owner, ref->channel);
  }
  return channel;
}

const StoreEntry* GuideTable::find(std::string_view id) const {
  if (entries_.empty()) return nullptr;
  std::string canonical;
  if (!unicode::isAscii(id)) canonical = unicode::canonicalKey(id);
  const std::string_view key = unicode::isAscii(id) ? id : std::string_view(canonical);
  const uint32_t position = positionOf(key, ShortTextIndex::hashOf(key));
  return position == ShortTextIndex::kAbsent ? nullptr : &entries_[position];
}

uint32_t GuideTable::positionOf(std::string_view canonicalKey, uint64_t hash) const {
  return positions_.find(canonicalKey, hash,
                         [this](uint32_t n) { return std::string_view(keys_[n]); });
}

std::shared_ptr<const NameIndex> LazyNameIndex::get(const std::vector<StoreEntry>& entries) const {
  MutexLock lock(mutex_);
  if (!index_) {
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const StoreEntry& entry : entries) names.emplace_back(entry.searchName);
    index_ = std::make_shared<const NameIndex>(names);
  }
  return index_;
}

void LazyNameIndex::reset() {
  MutexLock lock(mutex_);
  index_.reset();
}

void GuideTable::put(std::string_view id, Value channelMap) {
  putCanonical(unicode::canonicalKey(id), std::move(channelMap));
}

Value GuideTable::putCanonical(std::string canonicalKey, Value channelMap) {
  const bool deferred = heldAsItCame(channelMap);
  std::string searchName = unicode::foldForSearch(displayNameOf(channelMap));
  return place(std::move(canonicalKey), std::move(channelMap), std::move(searchName), deferred);
}

Value GuideTable::putCanonical(std::string canonicalKey, Value channelMap, std::string searchName) {
  const bool deferred = heldAsItCame(channelMap);
  return place(std::move(canonicalKey), std::move(channelMap), std::move(searchName), deferred);
}

void GuideTable::reserve(size_t entries) {
  entries_.reserve(entries);
  keys_.reserve(entries);
  positions_.reserve(entries);
}

bool GuideTable::heldAsItCame(Value& channelMap) const {
  // Inside a change, the change makes the block once it is over, outside the store's lock.
  if (deferred_.list && channelMap.isMap() && !channelMap.source()) return true;
  // A map of the channel map's shape is held as a block, the form a load stores, so that readers
  // meet other values only where a map breaks that shape.
  if (std::optional<Value> block = blockChannelFromMap(channelMap)) channelMap = std::move(*block);
  return false;
}

Value GuideTable::place(std::string canonicalKey, Value channelMap, std::string searchName,
                        bool deferred) {
  StoreEntry entry{channelMap, std::move(searchName)};
  nameIndex_.reset();
  const uint64_t hash = ShortTextIndex::hashOf(canonicalKey);
  uint32_t position = positionOf(canonicalKey, hash);
  const bool inserted = position == ShortTextIndex::kAbsent;
  if (inserted) {
    position = static_cast<uint32_t>(entries_.size());
    positions_.add(hash, position);
    keys_.push_back(std::move(canonicalKey));
  }
  if (deferred) deferred_.list->push_back({position, std::move(channelMap)});
  if (inserted) {
    entries_.push_back(std::move(entry));
    return Value();
  }
  return std::exchange(entries_[position], std::move(entry)).channel;
}

// A version and its reference count. The count is released with release order and checked with
// acquire order, so a writer that finds itself the only holder sees every read of earlier holders
// as finished.
struct GuideSnapshot::Version {
  explicit Version(GuideTable t) : table(std::move(t)) {}
  std::atomic<uint32_t> refs{1};
  GuideTable table;
};

GuideSnapshot::GuideSnapshot(const GuideSnapshot& other) noexcept : version_(other.version_) {
  if (version_) version_->refs.fetch_add(1, std::memory_order_relaxed);
}

GuideSnapshot& GuideSnapshot::operator=(GuideSnapshot other) noexcept {
  std::swap(version_, other.version_);
  return *this;
}

GuideSnapshot::~GuideSnapshot() {
  if (version_ && version_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete version_;
}

const GuideTable* GuideSnapshot::get() const {
  return version_ ? &version_->table : nullptr;
}

GuideStore::GuideStore() {
  MutexLock lock(mutex_);
  current_ = GuideSnapshot(new GuideSnapshot::Version(GuideTable()));
}

void GuideStore::empty() {
  GuideSnapshot fresh(new GuideSnapshot::Version(GuideTable()));
  {
    MutexLock lock(mutex_);
    std::swap(current_, fresh);
  }
  // The old version is freed here, outside the lock, unless a snapshot still holds it.
}

void GuideStore::put(std::string_view id, Value channelMap) {
  if (std::optional<Value> block = blockChannelFromMap(channelMap)) channelMap = std::move(*block);
  std::string key = unicode::canonicalKey(id);
  Value replaced;  // dropped after the lock (it may be the last holder of a whole block)
  MutexLock lock(mutex_);
  replaced = writable().putCanonical(std::move(key), std::move(channelMap));
}

void GuideStore::put(std::vector<GuideEntry> entries) {
  std::vector<Value> maps;
  maps.reserve(entries.size());
  for (GuideEntry& entry : entries) maps.push_back(std::move(entry.channel));
  std::vector<Value> held = blockChannelsFromMaps(maps);
  maps.clear();
  std::vector<Value> replaced;  // dropped after the lock
  replaced.reserve(entries.size());
  MutexLock lock(mutex_);
  GuideTable& table = writable();
  for (size_t i = 0; i < entries.size(); ++i) {
    replaced.push_back(table.putCanonical(std::move(entries[i].key), std::move(held[i])));
  }
}

GuideSnapshot GuideStore::snapshot() const {
  MutexLock lock(mutex_);
  return current_;
}

void GuideStore::replace(GuideSnapshot content) {
  // Sharing is safe: a later change copies the version first while anyone else holds it.
  if (!content) content = GuideSnapshot(new GuideSnapshot::Version(GuideTable()));
  MutexLock lock(mutex_);
  std::swap(current_, content);
}

void GuideStore::change(const std::function<void(GuideTable&)>& change) {
  std::vector<GuideTable::DeferredMap> deferred;
  {
    MutexLock lock(mutex_);
    GuideTable& table = writable();
    struct Noting {
      GuideTable& table;
      ~Noting() { table.deferred_.list = nullptr; }
    } noting{table};
    table.deferred_.list = &deferred;
    change(table);
  }
  if (deferred.empty()) return;
  std::vector<Value> maps;
  maps.reserve(deferred.size());
  for (const GuideTable::DeferredMap& d : deferred) maps.push_back(d.map);
  std::vector<Value> held = blockChannelsFromMaps(maps);
  maps.clear();
  // Each block takes the place of its map where the map still lies (a later change may have
  // replaced it, or the whole table); values other than maps of the shape stay as they are.
  std::vector<Value> replaced;  // dropped after the lock
  replaced.reserve(deferred.size());
  MutexLock lock(mutex_);
  std::vector<size_t> placed;
  {
    const std::vector<StoreEntry>& now = current_.get()->entries_;
    for (size_t i = 0; i < deferred.size(); ++i) {
      const GuideTable::DeferredMap& d = deferred[i];
      if (held[i].identity() != d.map.identity() && d.position < now.size() &&
          now[d.position].channel.identity() == d.map.identity()) {
        placed.push_back(i);
      }
    }
  }
  if (placed.empty()) return;
  GuideTable& table = writable();
  for (const size_t i : placed) {
    replaced.push_back(std::exchange(table.entries_[deferred[i].position].channel, held[i]));
  }
}

GuideTable& GuideStore::writable() {
  // Nobody can take a new reference without the lock, so a count of one means no snapshot shares
  // the version and it may be changed where it is.
  if (current_.version_->refs.load(std::memory_order_acquire) != 1) {
    current_ = GuideSnapshot(new GuideSnapshot::Version(current_.version_->table));
  }
  return current_.version_->table;
}

}  // namespace quillmoor::guide
