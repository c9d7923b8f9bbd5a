/*
 * Stores guide channels compactly in an immutable block and hands them out as values that turn
 * into maps late or not at all. A builder collects texts and records, finish() freezes them into a
 * shared GuideBlock, and deferred values are then made over it. Such a value holds the block and
 * can answer in two ways: make() builds real maps, while write() streams the same content to a
 * sink without building them. ChannelMapBlockBuilder goes the other way, taking in ready-made maps
 * of exactly the channel map's shape; maps of another shape stay as they are. blockChannelOf()
 * leads from a value back to its block.
 */
#include "guide/records/guide_block.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "guide/records/guide_maps.h"

namespace quillmoor::guide {

namespace {

// Copies a viewed text so that the result no longer depends on the storage behind the view; an
// absent text stays absent.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The entries a channel map and a channel summary share, up to the key of "programmes". A
// summary's icon is "" where a channel map's is null.
void writeChannelHead(ValueSink& sink, const Channel& c, bool emptyIcon) {
  static const TextMapKeys kKeys{"id", "display_name", "icon"};
  const std::optional<std::string_view> values[] = {
      c.id, c.display_name,
      c.icon ? std::optional<std::string_view>(*c.icon)
             : (emptyIcon ? std::optional<std::string_view>("") : std::nullopt)};
  // The map is left open after the key: the caller must write the programme list and then call
  // endMap(), as writeSummary() and writeChannel() do.
  sink.beginTextMap(kKeys, values);
  sink.key("programmes");
}

// Each source holds the block, so a Value made over it keeps it alive.
class ChannelSource final : public ValueSource {
 public:
  ChannelSource(std::shared_ptr<const GuideBlock> block, size_t channel)
      : block_(std::move(block)), channel_(channel) {}
  Value::Kind kind() const override { return Value::Kind::kMap; }
  Value make() const override { return block_->channelMap(channel_); }
  void write(ValueSink& sink) const override { block_->writeChannel(channel_, sink); }
  // The last member points at this source's own block_, so a ref is good only while the value that
  // holds this source lives.
  BlockChannelRef ref() const { return {block_.get(), channel_, &block_}; }

 private:
  std::shared_ptr<const GuideBlock> block_;
  size_t channel_;
};

class ProgrammeSource final : public ValueSource {
 public:
  ProgrammeSource(std::shared_ptr<const GuideBlock> block, const ProgrammeRecord& record)
      : block_(std::move(block)), record_(record) {}
  Value::Kind kind() const override { return Value::Kind::kMap; }
  Value make() const override { return block_->programmeMap(record_); }
  void write(ValueSink& sink) const override { block_->writeProgramme(record_, sink); }

 private:
  std::shared_ptr<const GuideBlock> block_;
  // A copy of the record, which holds positions in the block's texts rather than the texts
  // themselves; it means something only together with block_.
  ProgrammeRecord record_;
};

// The room for records in a summary. It has to be at least kProgrammesPerSummary (2) in
// guide_queries.h, because kept records beyond it are dropped without a word.
constexpr size_t kMostKept = 2;

// A channel's summary: its head, then the maps of the kept records.
Value makeSummary(const GuideBlock& block, size_t channel, std::span<const ProgrammeRecord> kept) {
  const Channel& c = block.channel(channel).channel;
  std::vector<Value> programmes;
  programmes.reserve(kept.size());
  for (const ProgrammeRecord& r : kept) programmes.push_back(block.programmeMap(r));
  return Value::map(channelSummaryKeys(), {Value::string(c.id), Value::string(c.display_name),
                                           Value::string(c.icon ? *c.icon : std::string_view()),
                                           Value::list(std::move(programmes))});
}

// The streamed twin of makeSummary(): keys, their order and the "" for a missing icon have to
// agree in both, or a summary would read differently depending on how it is consumed.
void writeSummary(const GuideBlock& block, size_t channel, std::span<const ProgrammeRecord> kept,
                  ValueSink& sink) {
  writeChannelHead(sink, block.channel(channel).channel, true);
  sink.beginList();
  for (const ProgrammeRecord& r : kept) block.writeProgramme(r, sink);
  sink.endList();
  sink.endMap();
}

class SummarySource final : public ValueSource {
 public:
  SummarySource(std::shared_ptr<const GuideBlock> block, size_t channel,
                std::span<const ProgrammeRecord* const> kept)
      : block_(std::move(block)), channel_(channel), count_(std::min(kept.size(), kMostKept)) {
    // The records are copied because `kept` is only a view of the caller's array of pointers,
    // which need not outlive this call. Entries of kept_ from count_ on are not read.
    for (size_t i = 0; i < count_; ++i) kept_[i] = *kept[i];
  }
  Value::Kind kind() const override { return Value::Kind::kMap; }
  Value make() const override { return makeSummary(*block_, channel_, {kept_, count_}); }
  void write(ValueSink& sink) const override {
    writeSummary(*block_, channel_, {kept_, count_}, sink);
  }

 private:
  std::shared_ptr<const GuideBlock> block_;
  size_t channel_;
  size_t count_;
  ProgrammeRecord kept_[kMostKept];
};

// The order counts as well as the names: the checks below compare key by key, and the code after
// them reads entries by position, such as 3 for "programmes" or 4 for "start".
constexpr std::string_view kChannelKeys[] = {"id", "display_name", "icon", "programmes"};
constexpr std::string_view kProgrammeKeys[] = {"stop", "title", "channel", "desc", "start"};

// Whether a map made here has exactly `keys`, in that order; a map made over `known` (whose keys
// are those) is seen to by one pointer.
bool hasKeys(const Value& map, std::span<const std::string_view> keys,
             const MapKeys* known = nullptr) {
  if (known && map.hasMapKeys(*known)) return true;
  // A deferred map is turned away by its source(), before its keys are looked at, so the check
  // does not cause its maps to be made.
  if (!map.isMap() || map.source() || map.mapSize() != keys.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i) {
    // The same keys in another order fail too: a block gives its maps back in one fixed order, so
    // taking such a map in would change it.
    if (map.mapKeyAt(i) != keys[i]) return false;
  }
  return true;
}

bool textOrNull(const Value& v) {
  return v.isString() || v.isNull();
}

std::optional<std::string_view> textOf(const Value& v) {
  return v.isString() ? std::optional<std::string_view>(v.asString()) : std::nullopt;
}

// Whether a channel map's own entries have the channel map's shape (its programmes aside).
bool channelHeadOfShape(const Value& map) {
  // This check comes first because the reads by position below rely on there being four entries.
  if (!hasKeys(map, kChannelKeys)) return false;
  return map.mapValueAt(0).isString() && map.mapValueAt(1).isString() &&
         textOrNull(map.mapValueAt(2)) && map.mapValueAt(3).isList();
}

// Whether every programme map of a list has the programme map's shape; adds to `textBytes` the
// pool bytes of their titles and descriptions.
bool programmesOfShape(std::span<const Value> programmes, size_t& textBytes) {
  // The maps lie wherever they were made: the next few are fetched while one is checked.
  constexpr size_t kAhead = 8;
  const MapKeys& keys = programmeMapKeys();
  for (size_t i = 0; i < programmes.size(); ++i) {
    if (i + kAhead < programmes.size()) __builtin_prefetch(programmes[i + kAhead].identity());
    if (!hasKeys(programmes[i], kProgrammeKeys, &keys)) return false;
    const std::span<const Value> entries = programmes[i].mapValues();
    __builtin_prefetch(entries[0].identity());  // the stop time's own text, read next
    for (const Value& entry : entries) {
      if (!textOrNull(entry)) return false;
    }
    // Entries 1 and 3 are "title" and "desc". The other three are short texts, which go to a pool
    // of their own and are not part of this sum.
    for (const Value* text : {&entries[1], &entries[3]}) {
      if (text->isString()) textBytes += TextPool::bytesFor(text->asString());
    }
  }
  return true;
}

}  // namespace

// The initialisers are positional: stop, title, channel, desc, start. Times and channel are looked
// up by index in the short texts, while title and description are found directly by their place in
// the text pool.
Programme GuideBlock::programme(const ProgrammeRecord& r) const {
  return Programme{owned(shortText(r.stop)), owned(text(r.title)), owned(shortText(r.channel)),
                   owned(text(r.desc)), owned(shortText(r.start))};
}

// The entries must stand in the order of programmeMapKeys(), since they are matched to the keys by
// position alone. An absent text leaves the null Value() beside it.
Value GuideBlock::programmeMap(const ProgrammeRecord& r) const {
  const Value::MapEntry entries[] = {{shortText(r.stop), Value()},
                                     {text(r.title), Value()},
                                     {shortText(r.channel), Value()},
                                     {text(r.desc), Value()},
                                     {shortText(r.start), Value()}};
  return Value::mapPackingTexts(programmeMapKeys(), entries);
}

// Builds a map for every programme of the channel, so the cost grows with the list; writeChannel()
// gives the same content without that.
Value GuideBlock::channelMap(size_t channel) const {
  std::vector<Value> maps;
  maps.reserve(channels_[channel].count);
  for (const ProgrammeRecord& r : programmes(channel)) maps.push_back(programmeMap(r));
  return makeChannelMap(channels_[channel].channel, std::move(maps));
}

void GuideBlock::writeProgramme(const ProgrammeRecord& r, ValueSink& sink) const {
  // The programme map's keys, in its order.
  static const TextMapKeys kKeys = [] {
    // The names are taken from programmeMapKeys() once, so streamed and built maps cannot differ
    // in them. The order of the values below still has to be kept in step by hand.
    const MapKeys& keys = programmeMapKeys();
    const std::string_view views[] = {keys.at(0), keys.at(1), keys.at(2), keys.at(3), keys.at(4)};
    return TextMapKeys(views);
  }();
  const std::optional<std::string_view> values[] = {
      shortText(r.stop), text(r.title), shortText(r.channel), text(r.desc), shortText(r.start)};
  sink.textMap(kKeys, values);
}

void GuideBlock::writeChannel(size_t channel, ValueSink& sink) const {
  writeChannelHead(sink, channels_[channel].channel, false);
  sink.beginList();
  for (const ProgrammeRecord& r : programmes(channel)) writeProgramme(r, sink);
  sink.endList();
  sink.endMap();
}

// Counts capacity rather than used size, as that is what the memory costs. It is an estimate: a
// string short enough to lie inside its own object is counted with its object and again by its
// capacity.
uint64_t GuideBlock::bytes() const {
  uint64_t bytes = texts_.bytes() + shortPool_.bytes() + shortTexts_.capacity() * sizeof(PoolText) +
                   programmes_.capacity() * sizeof(ProgrammeRecord) +
                   channels_.capacity() * sizeof(BlockChannel);
  for (const BlockChannel& c : channels_) {
    bytes += c.channel.id.capacity() + c.channel.display_name.capacity() +
             (c.channel.icon ? c.channel.icon->capacity() : 0);
  }
  return bytes;
}

GuideBlockBuilder::GuideBlockBuilder() : block_(std::make_unique<GuideBlock>()) {}

uint32_t GuideBlockBuilder::shortText(std::string_view text) {
  return shortText(text, ShortTextIndex::hashOf(text));
}

// Stores equal texts once: adding "a", "b", "a" to an empty builder gives 0, 1, 0. `hash` must be
// ShortTextIndex::hashOf(text), as the one-argument form passes, or an equal text already stored
// may not be found.
uint32_t GuideBlockBuilder::shortText(std::string_view text, uint64_t hash) {
  const GuideBlock& block = *block_;
  // The index knows only hashes and numbers, so the lambda fetches the stored text of a candidate
  // number for the comparison.
  const uint32_t found = shortIndex_.find(
      text, hash, [&block](uint32_t n) { return block.shortPool_.at(block.shortTexts_[n]); });
  if (found != ShortTextIndex::kAbsent) return found;
  const auto index = static_cast<uint32_t>(block_->shortTexts_.size());
  block_->shortTexts_.push_back(block_->shortPool_.add(text));
  shortIndex_.add(hash, index);
  return index;
}

// Adds without looking for an equal text and without telling shortIndex_, so a later shortText()
// of the same bytes does not find this one and stores another. It suits a caller that does its own
// matching, as ChannelMapBlockBuilder does.
uint32_t GuideBlockBuilder::addShortText(std::string_view text) {
  const auto index = static_cast<uint32_t>(block_->shortTexts_.size());
  block_->shortTexts_.push_back(block_->shortPool_.add(text));
  return index;
}

std::optional<std::string> GuideBlockBuilder::shortTextAt(uint32_t index) const {
  return owned(block_->shortText(index));
}

// Ends the block and leaves the builder with an empty one. Indexes handed out before this call
// belong to the finished block and must not be used in records of the next.
std::shared_ptr<const GuideBlock> GuideBlockBuilder::finish() {
  block_->shortPool_.trim();
  block_->texts_.trim();
  block_->shortTexts_.shrink_to_fit();
  // The index holds numbers into the block that is leaving; kept, it would answer for texts the
  // new block does not have.
  shortIndex_ = ShortTextIndex();
  std::shared_ptr<const GuideBlock> block = std::move(block_);
  block_ = std::make_unique<GuideBlock>();
  return block;
}

// Makes no maps now; the value only keeps the block and the position, which must be that of a
// channel in the block.
Value blockChannelValue(std::shared_ptr<const GuideBlock> block, size_t channel) {
  return Value::deferred(std::make_unique<ChannelSource>(std::move(block), channel));
}

Value blockProgrammeValue(std::shared_ptr<const GuideBlock> block, const ProgrammeRecord& record) {
  return Value::deferred(std::make_unique<ProgrammeSource>(std::move(block), record));
}

Value blockSummaryValue(std::shared_ptr<const GuideBlock> block, size_t channel,
                        std::span<const ProgrammeRecord* const> kept) {
  return Value::deferred(std::make_unique<SummarySource>(std::move(block), channel, kept));
}

class SummaryListBuilder::Source final : public ValueSource {
 public:
  // A block's channel (block set) or a made summary.
  struct Item {
    // Not owned: blocks_ keeps it alive. Null means that the item is the ready summary in `made`,
    // and the other fields are then unused.
    const GuideBlock* block = nullptr;
    uint32_t channel = 0;
    uint32_t count = 0;
    ProgrammeRecord kept[kMostKept];
    Value made;
  };

  Value::Kind kind() const override { return Value::Kind::kList; }
  Value make() const override {
    std::vector<Value> summaries;
    summaries.reserve(items_.size());
    for (const Item& item : items_) {
      summaries.push_back(
          item.block ? makeSummary(*item.block, item.channel, {item.kept, item.count}) : item.made);
    }
    return Value::list(std::move(summaries));
  }
  void write(ValueSink& sink) const override {
    sink.beginList();
    for (const Item& item : items_) {
      if (item.block) {
        writeSummary(*item.block, item.channel, {item.kept, item.count}, sink);
      } else {
        sink.value(item.made);
      }
    }
    sink.endList();
  }

  std::vector<std::shared_ptr<const GuideBlock>> blocks_;  // each item's block, once
  std::vector<Item> items_;
};

SummaryListBuilder::SummaryListBuilder(size_t expected) : expected_(expected) {}

// Defined here because destroying source_ needs Source to be a complete type.
SummaryListBuilder::~SummaryListBuilder() = default;

// Makes the source at the first item, so a search or page that finds nothing allocates nothing,
// and finish() can tell an empty list by the null pointer.
SummaryListBuilder::Source& SummaryListBuilder::source() {
  if (!source_) {
    source_ = std::make_unique<Source>();
    source_->items_.reserve(expected_);
  }
  return *source_;
}

void SummaryListBuilder::add(const std::shared_ptr<const GuideBlock>& block, size_t channel,
                             std::span<const ProgrammeRecord* const> kept) {
  source();
  // Consecutive items mostly share their block: only a block other than the last one's is held.
  if (source_->blocks_.empty() || source_->blocks_.back() != block) {
    // Only neighbours are compared: items from blocks A, A, B, A leave A, B, A here. The repeat
    // costs one more reference and changes nothing in the answer.
    source_->blocks_.push_back(block);
  }
  Source::Item& item = source_->items_.emplace_back();
  item.block = block.get();
  item.channel = static_cast<uint32_t>(channel);
  item.count = static_cast<uint32_t>(std::min(kept.size(), kMostKept));
  for (size_t i = 0; i < item.count; ++i) item.kept[i] = *kept[i];
}

// Leaves the item's block null, which is how make() and write() know to use the given summary.
void SummaryListBuilder::add(Value summary) {
  source().items_.emplace_back().made = std::move(summary);
}

Value SummaryListBuilder::finish() {
  if (!source_) return Value::list(std::vector<Value>());  // nothing added: nothing to hold
  return Value::deferred(std::move(source_));
}

ChannelMapBlockBuilder::ChannelMapBlockBuilder() = default;

// Takes a map in whole or not at all: both shape checks come before the first change to the
// builder, so after false it is as it was, and the maps that were accepted are numbered 0, 1, 2 in
// the order they were added.
bool ChannelMapBlockBuilder::add(const Value& map) {
  if (!channelHeadOfShape(map)) return false;
  const std::span<const Value> programmes = map.mapValueAt(3).asList();
  size_t textBytes = 0;
  if (!programmesOfShape(programmes, textBytes)) return false;
  builder_.reserveTexts(textBytes);
  reservePlaces(programmes.size() + 1);
  // places_ recognises a text by its address, so the map must stay for as long as the table does.
  // Were it let go, another text could come to lie at the same address and be given the wrong
  // index.
  held_.push_back(map);
  records_.clear();
  records_.reserve(programmes.size());
  auto pooled = [&](const Value& v) {
    return v.isString() ? builder_.text(v.asString()) : PoolText();
  };
  // A programme mostly starts when the one before it stops, on the channel of the one before it.
  Seen stop;
  Seen channel;
  for (const Value& p : programmes) {
    const std::span<const Value> entries = p.mapValues();
    // The stop is placed before the start is looked up, so the previous stop is set aside first.
    // Two back-to-back programmes on one channel in a fresh builder, their texts otherwise
    // distinct, get stop 0, start 1, channel 2, then stop 3, start 0, channel 2.
    const Seen stopBefore = stop;
    stop = Seen();
    const uint32_t stopIndex = shortText(entries[0], stop);
    const uint32_t startIndex = shortText(entries[4], Seen(stopBefore));
    const uint32_t channelIndex = shortText(entries[2], channel);
    records_.push_back(
        {stopIndex, startIndex, channelIndex, pooled(entries[1]), pooled(entries[3])});
  }
  const std::optional<std::string_view> icon = textOf(map.mapValueAt(2));
  // Channel's order is display name, icon, id, unlike the map's, where the id is entry 0 and the
  // name entry 1.
  builder_.addChannel(Channel{std::string(map.mapValueAt(1).asString()), owned(icon),
                              std::string(map.mapValueAt(0).asString())},
                      records_);
  return true;
}

// Answers from `like` when the text equals the one seen last, by address or else by bytes, and
// otherwise places it and remembers it there. A value that is not a text gives kNoText and leaves
// `like` alone.
uint32_t ChannelMapBlockBuilder::shortText(const Value& text, Seen& like) {
  if (!text.isString()) return ProgrammeRecord::kNoText;
  const std::string_view bytes = text.asString();
  if (like.bytes && like.size == bytes.size() &&
      (like.bytes == bytes.data() || std::memcmp(like.bytes, bytes.data(), bytes.size()) == 0)) {
    return like.index;
  }
  like = {bytes.data(), bytes.size(), placed(bytes)};
  return like.index;
}

// Finds a text by address and length, never by content, which saves reading its bytes to hash
// them. Equal texts at different addresses therefore get separate indexes unless shortText()
// matched them first.
uint32_t ChannelMapBlockBuilder::placed(std::string_view text) {
  const size_t mask = places_.size() - 1;
  const uint64_t hash = reinterpret_cast<uintptr_t>(text.data()) * 0x9E3779B97F4A7C15u;
  // The slot comes from the upper half of the product, where the multiplication has mixed in the
  // address's lower bits; a taken slot sends the search to the next one, wrapping round at the
  // end.
  for (size_t at = (hash >> 32) & mask;; at = (at + 1) & mask) {
    Place& place = places_[at];
    if (place.bytes == text.data() && place.size == text.size()) return place.index;
    if (!place.bytes) {
      place = {text.data(), text.size(), builder_.addShortText(text)};
      ++placesUsed_;
      return place.index;
    }
  }
}

void ChannelMapBlockBuilder::reservePlaces(size_t more) {
  // The size starts at 64 and only doubles, so it stays a power of two and size - 1 works as a
  // mask.
  size_t size = std::max<size_t>(places_.size(), 64);
  while ((placesUsed_ + more) * 2 > size) size *= 2;
  if (size == places_.size()) return;
  std::vector<Place> places(size);
  const size_t mask = size - 1;
  for (const Place& place : places_) {
    if (!place.bytes) continue;
    // This must be the same calculation as in placed(), or texts entered before the table grew
    // would not be found again and would be stored twice.
    const uint64_t hash = reinterpret_cast<uintptr_t>(place.bytes) * 0x9E3779B97F4A7C15u;
    size_t at = (hash >> 32) & mask;
    while (places[at].bytes) at = (at + 1) & mask;
    places[at] = place;
  }
  places_ = std::move(places);
}

// The address table goes together with the maps that kept its addresses valid, which leaves the
// builder ready for another block.
std::shared_ptr<const GuideBlock> ChannelMapBlockBuilder::finish() {
  places_ = {};
  placesUsed_ = 0;
  held_ = {};
  return builder_.finish();
}

// Answers one value per input map, in the same order. For maps A, x, B where x has another shape,
// channelOf is 0, none, 1: A and B become channels 0 and 1 of one shared block, and x is returned
// as it came.
std::vector<Value> blockChannelsFromMaps(std::span<const Value> maps) {
  constexpr size_t kNotAChannel = SIZE_MAX;
  ChannelMapBlockBuilder builder;
  std::vector<size_t> channelOf(maps.size(), kNotAChannel);
  size_t channels = 0;
  for (size_t i = 0; i < maps.size(); ++i) {
    if (builder.add(maps[i])) channelOf[i] = channels++;
  }
  std::vector<Value> held;
  held.reserve(maps.size());
  // When no map was accepted the block is null, and the loop below never uses it, since it then
  // passes all the maps through.
  const std::shared_ptr<const GuideBlock> block = channels > 0 ? builder.finish() : nullptr;
  for (size_t i = 0; i < maps.size(); ++i) {
    held.push_back(channelOf[i] == kNotAChannel ? maps[i] : blockChannelValue(block, channelOf[i]));
  }
  return held;
}

std::optional<Value> blockChannelFromMap(const Value& map) {
  // Checked before a builder is made: most values put are a load's channels, never of the shape.
  if (!channelHeadOfShape(map)) return std::nullopt;
  ChannelMapBlockBuilder builder;
  if (!builder.add(map)) return std::nullopt;
  // A fresh builder that took one map has its channel at position 0.
  return blockChannelValue(builder.finish(), 0);
}

// Answers none for plain maps and for deferred programmes, summaries and lists. The ref borrows
// from the value's source, so the caller must keep the value while using it.
std::optional<BlockChannelRef> blockChannelOf(const Value& channelMap) {
  // The class is final: its own type is the one to compare, without dynamic_cast's walk of the
  // class tree, which a page or a search takes for every channel it reads.
  const ValueSource* source = channelMap.source();
  // The null test has to come first: typeid looks through the pointer to find the object's actual
  // type.
  if (!source || typeid(*source) != typeid(ChannelSource)) return std::nullopt;
  return static_cast<const ChannelSource*>(source)->ref();
}

}  // namespace quillmoor::guide
