// The guide store: channel id -> channel map, owned by the guide module.
//
// Keys compare under Unicode canonical equivalence, with letter case and spaces significant; the
// maps keep their texts as written. Enumeration order is the order in which ids were first put
// (a replaced entry keeps its place), stable while the store is unchanged.
//
// Thread safety: every operation takes the store's one lock for its own length only. A snapshot is
// a shared immutable version, O(1) to take: any thread may read it without a lock, and later
// changes to the store never reach it. A change while a snapshot is held copies the table first
// (copy on write), so readers never see a put half done; with no snapshot held, puts change the
// table where it is.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guide/records/name_index.h"
#include "guide/records/short_text_index.h"
#include "platform/base/mutex.h"
#include "platform/foundation/value.h"

namespace quillmoor::guide {

// One entry to put: a channel map and the canonical key of its "id" (see unicode::canonicalKey),
// worked out once while reading, and, when worked out there too, its display name folded for search
// (unicode::foldForSearch), which the put then takes as it is.
struct GuideEntry {
  std::string key;
  Value channel;
  std::optional<std::string> searchName;
};

struct StoreEntry {
  // The channel map: for a loaded guide, a deferred Value over the load's block (guide_block.h).
  // Readers take readChannel(): reading this one would make its maps inside the snapshot.
  Value channel;
  std::string searchName;  // its display name folded for search (see unicode::foldForSearch)

  // The channel map for one reader: for a loaded channel, a deferred Value of its own over the
  // block, so that the maps a reader makes of it go with the reader and the snapshot stays as it
  // was; any other value as stored.
  Value readChannel() const;
};

// A table's NameIndex, made by the first search that asks for it (any thread; the others wait for
// it). A copy starts without one, and a change drops it.
class LazyNameIndex {
 public:
  LazyNameIndex() = default;
  LazyNameIndex(const LazyNameIndex&) {}
  LazyNameIndex& operator=(const LazyNameIndex&) {
    reset();
    return *this;
  }
  std::shared_ptr<const NameIndex> get(const std::vector<StoreEntry>& entries) const
      EXCLUDES(mutex_);
  void reset() EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  mutable std::shared_ptr<const NameIndex> index_ GUARDED_BY(mutex_);
};

// One version of the store's content. Immutable once published in a snapshot.
class GuideTable {
 public:
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const StoreEntry& at(size_t position) const { return entries_[position]; }
  const std::vector<StoreEntry>& entries() const { return entries_; }
  // The entry stored under an id canonically equal to `id`, or nullptr.
  const StoreEntry* find(std::string_view id) const;
  // Which entries' searchName may hold a text (see NameIndex).
  std::shared_ptr<const NameIndex> nameIndex() const { return nameIndex_.get(entries_); }

  // Inserts, or replaces the value under an equal key in its place. A map of the channel map's
  // shape is held as the value of a block of its own (blockChannelFromMap), which reads exactly as
  // the map; any other value is held as it is. Inside GuideStore::change the map is held as it
  // came until the change is over, and the blocks of all the maps it put are made then, outside
  // the store's lock.
  void put(std::string_view id, Value channelMap);
  // As put, for a caller that already has the id's canonical key; the value it replaced (null when
  // it inserted), for a caller that drops it after its lock.
  // REQUIRES: canonicalKey == unicode::canonicalKey(id of channelMap).
  Value putCanonical(std::string canonicalKey, Value channelMap);
  // As putCanonical, for a caller that also has the display name folded for search.
  // REQUIRES: searchName == unicode::foldForSearch(display name of channelMap).
  Value putCanonical(std::string canonicalKey, Value channelMap, std::string searchName);
  // Room for `entries` entries in all, so that puts up to that many never grow the table.
  void reserve(size_t entries);

 private:
  std::vector<StoreEntry> entries_;
  // The canonical key of each entry, and the index that finds a key's position by a hash of its
  // bytes (open addressing, eight bytes a slot): a put allocates no node, and a lookup reads one
  // slot and the one key it points at.
  std::vector<std::string> keys_;
  ShortTextIndex positions_;
  // The position of the entry under `canonicalKey`, whose ShortTextIndex::hashOf is `hash`, or
  // ShortTextIndex::kAbsent.
  uint32_t positionOf(std::string_view canonicalKey, uint64_t hash) const;
  LazyNameIndex nameIndex_;

  // Whether `channelMap` is held as it came, for the change under way to make its block; if not,
  // it is made into its block here when it is a map of the channel map's shape.
  bool heldAsItCame(Value& channelMap) const;
  Value place(std::string canonicalKey, Value channelMap, std::string searchName, bool deferred);

  // A map put during a GuideStore::change, held as it came until the change makes its block.
  friend class GuideStore;
  struct DeferredMap {
    size_t position;
    Value map;
  };
  // Where the table notes the maps it holds as they came: set by GuideStore::change for the
  // length of the change, never copied with the table.
  struct DeferredMaps {
    DeferredMaps() = default;
    DeferredMaps(const DeferredMaps&) {}
    DeferredMaps& operator=(const DeferredMaps&) { return *this; }
    std::vector<DeferredMap>* list = nullptr;
  };
  DeferredMaps deferred_;
};

// A counted handle to one immutable version of the store. Cheap to copy; any thread may hold,
// copy, read and drop one. An empty handle reads as no store at all.
class GuideSnapshot {
 public:
  GuideSnapshot() = default;
  GuideSnapshot(const GuideSnapshot& other) noexcept;
  GuideSnapshot(GuideSnapshot&& other) noexcept
      : version_(std::exchange(other.version_, nullptr)) {}
  GuideSnapshot& operator=(GuideSnapshot other) noexcept;
  ~GuideSnapshot();

  explicit operator bool() const { return version_ != nullptr; }
  const GuideTable* get() const;
  const GuideTable* operator->() const { return get(); }
  const GuideTable& operator*() const { return *get(); }

 private:
  friend class GuideStore;
  struct Version;
  explicit GuideSnapshot(Version* adopted) : version_(adopted) {}
  Version* version_ = nullptr;
};

class GuideStore {
 public:
  GuideStore();

  // The store holds no entries.
  void empty() EXCLUDES(mutex_);
  // Inserts the entry, or replaces the value already stored under an equal key. A map of the
  // channel map's shape is made into its block (GuideTable::put) before the lock is taken, and
  // the value replaced is dropped after it.
  void put(std::string_view id, Value channelMap) EXCLUDES(mutex_);
  // Puts each entry in turn, as put does, under one lock: the maps of the channel map's shape are
  // made into one block for all of them (blockChannelsFromMaps) before it is taken, and the values
  // replaced are dropped after it.
  void put(std::vector<GuideEntry> entries) EXCLUDES(mutex_);
  // The whole store as it is now; O(1).
  GuideSnapshot snapshot() const EXCLUDES(mutex_);
  // Replaces the whole content with the given version.
  void replace(GuideSnapshot content) EXCLUDES(mutex_);
  // Changes the content in place under one exclusive access for the length of `change`. The maps
  // `change` puts are made into one block for all of them after it, outside the lock (meanwhile a
  // snapshot holds them as they came, which read exactly as their blocks), unless changed again
  // by then.
  // REQUIRES: `change` does not call back into this store.
  void change(const std::function<void(GuideTable&)>& change) EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  // The current version; the store holds one reference to it.
  GuideSnapshot current_ GUARDED_BY(mutex_);
  // The current version, writable: only while no snapshot shares it.
  GuideTable& writable() REQUIRES(mutex_);
};

}  // namespace quillmoor::guide
