#include "guide/loading/channel_key_table.h"

namespace quillmoor::guide {

ChannelKeyTable::ChannelKeyTable() : shards_(std::make_unique<Shard[]>(kShards)) {}

ChannelKeyTable::~ChannelKeyTable() = default;

uint32_t ChannelKeyTable::number(std::string_view key) {
  const uint64_t hash = ShortTextIndex::hashOf(key);
  // The top bits pick the shard; the index uses the low ones.
  const auto shardNumber = static_cast<uint32_t>(hash >> (64 - kShardBits));
  Shard& shard = shards_[shardNumber];
  MutexLock lock(shard.mutex);
  Keys* keys = &shard.keys;  // the lambda below runs while the lock is held
  uint32_t place =
      keys->index.find(key, hash, [keys](uint32_t n) { return keys->pool.at(keys->places[n]); });
  if (place == ShortTextIndex::kAbsent) {
    place = static_cast<uint32_t>(keys->places.size());
    keys->places.push_back(keys->pool.add(key));
    keys->index.add(hash, place);
  }
  return place * kShards + shardNumber;
}

void ChannelKeyTable::clear() {
  for (uint32_t i = 0; i < kShards; ++i) {
    Shard& shard = shards_[i];
    MutexLock lock(shard.mutex);
    shard.keys = Keys();
  }
}

}  // namespace quillmoor::guide
