// The canonical ids (channel keys) one load meets, each numbered once, by several threads at once:
// the parsers number the keys of the channels and programmes they read, so that merging their
// batches in document order looks nothing up.
//
// A key is found by a hash of its bytes in one of 64 shards, each under a lock of its own (a
// parser rarely waits). Its number is its place in its shard times the shards, plus the shard:
// numbers are small and nearly dense (a little above the count of keys, as shards fill unevenly),
// so that a merge can keep what it knows of each key in a list indexed by number. Which number a
// key gets depends on which thread met it first; equal keys always get the same one.
//
// Any thread may use the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "guide/records/short_text_index.h"
#include "guide/records/text_pool.h"
#include "platform/base/mutex.h"

namespace quillmoor::guide {

class ChannelKeyTable {
 public:
  ChannelKeyTable();
  ~ChannelKeyTable();
  ChannelKeyTable(const ChannelKeyTable&) = delete;
  ChannelKeyTable& operator=(const ChannelKeyTable&) = delete;

  // The number of the key equal to `key`, given the first time any thread numbers it.
  uint32_t number(std::string_view key);
  // Forgets every key.
  void clear();

 private:
  static constexpr int kShardBits = 6;
  static constexpr uint32_t kShards = 1u << kShardBits;
  struct Keys {
    ShortTextIndex index;  // key -> its place in `places`
    TextPool pool;
    std::vector<PoolText> places;
  };
  struct Shard {
    Mutex mutex;
    Keys keys GUARDED_BY(mutex);
  };

  std::unique_ptr<Shard[]> shards_;
};

}  // namespace quillmoor::guide
