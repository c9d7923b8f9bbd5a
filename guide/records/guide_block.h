// One load's records in one immutable block: every text in one pool (each distinct time and
// `channel` text once), a fixed-size record per kept programme referring into it, and the
// channels, each with its run of programmes in document order.
//
// The store's entries for a load are deferred Values over the block (blockChannelValue): the
// channel maps, programme maps and summaries the queries answer with are written from the block
// into the script's JSON, and made as ordinary maps, with exactly the document's texts, only when
// a reader asks for their content. A block is immutable once built: any thread may read it, and
// every Value made over it keeps it alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "guide/records/records.h"
#include "guide/records/short_text_index.h"
#include "guide/records/text_pool.h"
#include "platform/foundation/value.h"
#include "platform/foundation/value_source.h"

namespace quillmoor::guide {

// A kept programme. Times and the `channel` text are indices of the block's short texts
// (kNoText: the attribute was missing); title and desc lie in the pool.
struct ProgrammeRecord {
  static constexpr uint32_t kNoText = UINT32_MAX;
  uint32_t stop = kNoText;
  uint32_t start = kNoText;
  uint32_t channel = kNoText;
  PoolText title;
  PoolText desc;
};

struct BlockChannel {
  Channel channel;  // the last element declared under its id
  uint32_t first = 0;
  uint32_t count = 0;
};

class GuideBlock {
 public:
  size_t channelCount() const { return channels_.size(); }
  const BlockChannel& channel(size_t i) const { return channels_[i]; }
  std::span<const ProgrammeRecord> programmes(size_t channel) const {
    const BlockChannel& c = channels_[channel];
    return {programmes_.data() + c.first, c.count};
  }
  std::optional<std::string_view> shortText(uint32_t index) const {
    return index == ProgrammeRecord::kNoText
               ? std::nullopt
               : std::optional<std::string_view>(shortPool_.at(shortTexts_[index]));
  }
  std::optional<std::string_view> text(PoolText at) const { return texts_.find(at); }

  // The record read back as the Programme it was made from (its keyed form, its map).
  Programme programme(const ProgrammeRecord& record) const;
  Value programmeMap(const ProgrammeRecord& record) const;
  Value channelMap(size_t channel) const;
  // What sink.value(programmeMap(record)) and sink.value(channelMap(channel)) write.
  void writeProgramme(const ProgrammeRecord& record, ValueSink& sink) const;
  void writeChannel(size_t channel, ValueSink& sink) const;

  // The bytes the block holds (pool, records, channels), for the load's figures.
  uint64_t bytes() const;

 private:
  friend class GuideBlockBuilder;
  TextPool texts_;      // titles and descriptions
  TextPool shortPool_;  // times and `channel` texts, each once
  std::vector<PoolText> shortTexts_;
  std::vector<ProgrammeRecord> programmes_;
  std::vector<BlockChannel> channels_;
};

// Builds one block. One thread at a time.
class GuideBlockBuilder {
 public:
  GuideBlockBuilder();
  // The index of a short text (a time, a `channel` text), added the first time it is met.
  uint32_t shortText(std::string_view text);
  // The same, for a text whose ShortTextIndex::hashOf is `hash`.
  uint32_t shortText(std::string_view text, uint64_t hash);
  // A short text added as a new one, without looking for an equal one (which shortText then does
  // not find either): for a caller that tells equal texts apart itself.
  uint32_t addShortText(std::string_view text);
  // Takes over a pool of titles and descriptions; see TextPool::adopt for the base returned.
  uint32_t adoptTexts(TextPool&& texts) { return block_->texts_.adopt(std::move(texts)); }
  // A title or description written into the block's own pool; reserveTexts makes room for texts
  // of that many bytes (TextPool::reserve).
  PoolText text(std::string_view text) { return block_->texts_.add(text); }
  void reserveTexts(size_t bytes) { block_->texts_.reserve(bytes); }
  // REQUIRES: every record refers to this builder's short texts and adopted pools.
  void reserveProgrammes(size_t count) { block_->programmes_.reserve(count); }
  void addChannel(Channel channel, std::span<const ProgrammeRecord> programmes) {
    addChannel(std::move(channel), programmes.begin(), programmes.end());
  }
  template <typename Records>
  void addChannel(Channel channel, Records first, Records last) {
    const auto begin = static_cast<uint32_t>(block_->programmes_.size());
    block_->programmes_.insert(block_->programmes_.end(), first, last);
    block_->channels_.push_back(
        {std::move(channel), begin, static_cast<uint32_t>(block_->programmes_.size() - begin)});
  }
  // Room for `count` records at the end of the block's, to be filled in place: a builder that
  // gathered every channel's records apart places them there at once, then names each channel's
  // run with addChannelRun.
  std::span<ProgrammeRecord> programmeRoom(size_t count) {
    const size_t begin = block_->programmes_.size();
    block_->programmes_.resize(begin + count);
    return {block_->programmes_.data() + begin, count};
  }
  void reserveChannels(size_t count) { block_->channels_.reserve(count); }
  // REQUIRES: records [first, first + count) lie in the block.
  void addChannelRun(Channel channel, uint32_t first, uint32_t count) {
    block_->channels_.push_back({std::move(channel), first, count});
  }
  // The text of a short text index, or none for kNoText.
  std::optional<std::string> shortTextAt(uint32_t index) const;
  std::shared_ptr<const GuideBlock> finish();

 private:
  std::unique_ptr<GuideBlock> block_;
  ShortTextIndex shortIndex_;  // of the block's short texts
};

// The deferred channel map of channel `channel` of `block`: what the store holds for it.
Value blockChannelValue(std::shared_ptr<const GuideBlock> block, size_t channel);
// The deferred programme map of one of the block's records.
Value blockProgrammeValue(std::shared_ptr<const GuideBlock> block, const ProgrammeRecord& record);
// The deferred channel summary {"id", "display_name", "icon" ("" when none), "programmes": the
// maps of `kept`} of a channel of the block.
Value blockSummaryValue(std::shared_ptr<const GuideBlock> block, size_t channel,
                        std::span<const ProgrammeRecord* const> kept);

// A list of channel summaries, made into one deferred Value: what a page or a search answers. An
// item is a channel of a block with the records its summary keeps (the summary blockSummaryValue
// would give), or a summary that is already a Value. However many items, the list costs a few
// allocations (none when it is empty), and a block is held once for all its items.
class SummaryListBuilder {
 public:
  explicit SummaryListBuilder(size_t expected = 0);
  ~SummaryListBuilder();
  SummaryListBuilder(const SummaryListBuilder&) = delete;
  SummaryListBuilder& operator=(const SummaryListBuilder&) = delete;

  void add(const std::shared_ptr<const GuideBlock>& block, size_t channel,
           std::span<const ProgrammeRecord* const> kept);
  void add(Value summary);
  // The list of the items in the order they were added. The builder is empty after it.
  Value finish();

 private:
  class Source;
  Source& source();  // made on the first add

  size_t expected_;
  std::unique_ptr<Source> source_;
};

// Channel maps made into the channels of one block, built once for all of them: one pool of
// their titles and descriptions, sized for them, and their times and `channel` texts each held
// once where the maps share the text's node (as the maps a thread makes share their times) or
// where it repeats the one before it; equal texts of nodes of their own are held each.
//
// A map of the channel map's shape (guide_maps.h) has the keys "id", "display_name", "icon",
// "programmes" in that order, texts under the first two, a text or null under "icon", and a list
// of programme maps, each with exactly the keys "stop", "title", "channel", "desc", "start" in
// that order and a text or null under each. A channel made from one writes, makes and compares
// exactly as the map. Any other value (a map of another shape, a deferred value, anything else)
// is not of the shape.
//
// Used by one thread at a time.
class ChannelMapBlockBuilder {
 public:
  ChannelMapBlockBuilder();
  // Adds `map` as the block's next channel when it is of the channel map's shape; otherwise adds
  // nothing and answers false.
  bool add(const Value& map);
  // The block: its channel i is the i-th map added.
  std::shared_ptr<const GuideBlock> finish();

 private:
  // A short text met before, with its index. Only while the maps being read are held, so that
  // its bytes stay where they were.
  struct Seen {
    const char* bytes = nullptr;
    size_t size = 0;
    uint32_t index = 0;
  };
  // The index of a short text: `like`'s when the bytes are its bytes, else the one of the text
  // lying where they lie, which `like` then remembers.
  uint32_t shortText(const Value& text, Seen& like);
  uint32_t shortText(const Value& text, Seen&& like) { return shortText(text, like); }
  // The index of the short text whose bytes lie where `text`'s lie, added when none does: a time
  // recurs as one text node in the maps a thread made, so equal times are mostly found by their
  // place, with no hash of their bytes; equal texts that lie apart are held twice.
  uint32_t placed(std::string_view text);
  // Room for `more` places, at most half of the slots full.
  void reservePlaces(size_t more);

  struct Place {
    const char* bytes = nullptr;
    size_t size = 0;
    uint32_t index = 0;
  };
  GuideBlockBuilder builder_;
  std::vector<ProgrammeRecord> records_;
  std::vector<Place> places_;  // open addressing by a hash of the place
  size_t placesUsed_ = 0;
  std::vector<Value> held_;  // every map added, so that the places of their texts stay theirs
};

// For each of `maps`, what a store holds it as: for a map of the channel map's shape, the value
// of its channel in one block made for every such map (ChannelMapBlockBuilder); any other value
// as it is.
std::vector<Value> blockChannelsFromMaps(std::span<const Value> maps);
// As blockChannelsFromMaps for one value: its channel's value in a block of its own, or none when
// it is not of the channel map's shape.
std::optional<Value> blockChannelFromMap(const Value& map);

// The block and channel a store value was made over by blockChannelValue, or none.
struct BlockChannelRef {
  const GuideBlock* block = nullptr;
  size_t channel = 0;
  const std::shared_ptr<const GuideBlock>* owner = nullptr;
};
std::optional<BlockChannelRef> blockChannelOf(const Value& channelMap);

}  // namespace quillmoor::guide
