#include "guide/records/guide_store.h"

#include "guide/records/guide_maps.h"
#include "platform/foundation/unicode_text.h"

namespace quillmoor::guide {

const StoreEntry* GuideTable::find(std::string_view id) const {
  if (entries_.empty()) return nullptr;
  auto it = unicode::isAscii(id) ? positions_.find(std::string(id))
                                 : positions_.find(unicode::canonicalKey(id));
  return it == positions_.end() ? nullptr : &entries_[it->second];
}

void GuideTable::put(std::string_view id, Value channelMap) {
  const Value* name = textEntry(channelMap, "display_name");
  StoreEntry entry{std::move(channelMap),
                   unicode::foldForSearch(name ? name->asString() : std::string_view())};
  auto [it, inserted] = positions_.try_emplace(unicode::canonicalKey(id), entries_.size());
  if (inserted) {
    entries_.push_back(std::move(entry));
  } else {
    entries_[it->second] = std::move(entry);
  }
}

GuideStore::GuideStore() {
  MutexLock lock(mutex_);
  table_ = std::make_shared<GuideTable>();
}

void GuideStore::empty() {
  auto fresh = std::make_shared<GuideTable>();
  std::shared_ptr<GuideTable> old;
  {
    MutexLock lock(mutex_);
    old = std::exchange(table_, std::move(fresh));
  }
  // `old` is freed here, outside the lock, if no snapshot holds it.
}

void GuideStore::put(std::string_view id, Value channelMap) {
  change([&](GuideTable& table) { table.put(id, std::move(channelMap)); });
}

GuideSnapshot GuideStore::snapshot() const {
  MutexLock lock(mutex_);
  return table_;
}

void GuideStore::replace(GuideSnapshot content) {
  // Sharing is safe: a later change copies the table first while anyone else holds it.
  auto shared = content ? std::const_pointer_cast<GuideTable>(std::move(content))
                        : std::make_shared<GuideTable>();
  MutexLock lock(mutex_);
  table_ = std::move(shared);
}

void GuideStore::change(const std::function<void(GuideTable&)>& change) {
  MutexLock lock(mutex_);
  // Nobody can take a new reference without this lock, so a count of one means no snapshot
  // shares the table and it may be changed where it is.
  if (table_.use_count() != 1) table_ = std::make_shared<GuideTable>(*table_);
  change(*table_);
}

}  // namespace quillmoor::guide
