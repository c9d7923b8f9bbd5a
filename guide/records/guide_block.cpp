#include "guide/records/guide_block.h"

#include <array>

#include "guide/records/guide_maps.h"

namespace quillmoor::guide {

namespace {

std::optional<std::string> owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The entries a channel map and a channel summary share, up to the key of "programmes". A
// summary's icon is "" where a channel map's is null.
void writeChannelHead(ValueSink& sink, const Channel& c, bool emptyIcon) {
  sink.beginMap();
  sink.key("id");
  sink.string(c.id);
  sink.key("display_name");
  sink.string(c.display_name);
  sink.key("icon");
  if (c.icon || emptyIcon) {
    sink.string(c.icon ? *c.icon : std::string_view());
  } else {
    sink.null();
  }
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
  ProgrammeRecord record_;
};

constexpr size_t kMostKept = 2;

class SummarySource final : public ValueSource {
 public:
  SummarySource(std::shared_ptr<const GuideBlock> block, size_t channel,
                std::span<const ProgrammeRecord* const> kept)
      : block_(std::move(block)), channel_(channel), count_(std::min(kept.size(), kMostKept)) {
    for (size_t i = 0; i < count_; ++i) kept_[i] = *kept[i];
  }
  Value::Kind kind() const override { return Value::Kind::kMap; }

  Value make() const override {
    const Channel& c = block_->channel(channel_).channel;
    std::vector<Value> programmes;
    for (size_t i = 0; i < count_; ++i) programmes.push_back(block_->programmeMap(kept_[i]));
    return Value::map(channelSummaryKeys(), {Value::string(c.id), Value::string(c.display_name),
                                             Value::string(c.icon ? *c.icon : std::string_view()),
                                             Value::list(std::move(programmes))});
  }

  void write(ValueSink& sink) const override {
    writeChannelHead(sink, block_->channel(channel_).channel, true);
    sink.beginList();
    for (size_t i = 0; i < count_; ++i) block_->writeProgramme(kept_[i], sink);
    sink.endList();
    sink.endMap();
  }

 private:
  std::shared_ptr<const GuideBlock> block_;
  size_t channel_;
  size_t count_;
  ProgrammeRecord kept_[kMostKept];
};

bool hasKeys(const Value& map, std::span<const std::string_view> keys) {
  if (!map.isMap() || map.source() || map.mapSize() != keys.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i) {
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

}  // namespace

Programme GuideBlock::programme(const ProgrammeRecord& r) const {
  return Programme{owned(shortText(r.stop)), owned(text(r.title)), owned(shortText(r.channel)),
                   owned(text(r.desc)), owned(shortText(r.start))};
}

Value GuideBlock::programmeMap(const ProgrammeRecord& r) const {
  const Value::MapEntry entries[] = {{shortText(r.stop), Value()},
                                     {text(r.title), Value()},
                                     {shortText(r.channel), Value()},
                                     {text(r.desc), Value()},
                                     {shortText(r.start), Value()}};
  return Value::mapPackingTexts(programmeMapKeys(), entries);
}

Value GuideBlock::channelMap(size_t channel) const {
  std::vector<Value> maps;
  maps.reserve(channels_[channel].count);
  for (const ProgrammeRecord& r : programmes(channel)) maps.push_back(programmeMap(r));
  return makeChannelMap(channels_[channel].channel, std::move(maps));
}

void GuideBlock::writeProgramme(const ProgrammeRecord& r, ValueSink& sink) const {
  // The programme map's keys, in its order.
  static const std::array<std::string_view, 5> kKeys = [] {
    const MapKeys& keys = programmeMapKeys();
    return std::array<std::string_view, 5>{keys.at(0), keys.at(1), keys.at(2), keys.at(3),
                                           keys.at(4)};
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
  const uint64_t hash = ShortTextIndex::hashOf(text);
  const GuideBlock& block = *block_;
  const uint32_t found = shortIndex_.find(
      text, hash, [&block](uint32_t n) { return block.shortPool_.at(block.shortTexts_[n]); });
  if (found != ShortTextIndex::kAbsent) return found;
  const auto index = static_cast<uint32_t>(block_->shortTexts_.size());
  block_->shortTexts_.push_back(block_->shortPool_.add(text));
  shortIndex_.add(hash, index);
  return index;
}

std::optional<std::string> GuideBlockBuilder::shortTextAt(uint32_t index) const {
  return owned(block_->shortText(index));
}

std::shared_ptr<const GuideBlock> GuideBlockBuilder::finish() {
  block_->shortPool_.trim();
  block_->texts_.trim();
  block_->shortTexts_.shrink_to_fit();
  shortIndex_ = ShortTextIndex();
  std::shared_ptr<const GuideBlock> block = std::move(block_);
  block_ = std::make_unique<GuideBlock>();
  return block;
}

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

std::optional<Value> blockChannelFromMap(const Value& map) {
  static constexpr std::string_view kChannelKeys[] = {"id", "display_name", "icon", "programmes"};
  static constexpr std::string_view kProgrammeKeys[] = {"stop", "title", "channel", "desc",
                                                        "start"};
  if (!hasKeys(map, kChannelKeys)) return std::nullopt;
  const Value& id = map.mapValueAt(0);
  const Value& name = map.mapValueAt(1);
  const Value& icon = map.mapValueAt(2);
  const Value& list = map.mapValueAt(3);
  if (!id.isString() || !name.isString() || !textOrNull(icon) || !list.isList()) {
    return std::nullopt;
  }
  for (const Value& p : list.asList()) {
    if (!hasKeys(p, kProgrammeKeys)) return std::nullopt;
    for (size_t i = 0; i < std::size(kProgrammeKeys); ++i) {
      if (!textOrNull(p.mapValueAt(i))) return std::nullopt;
    }
  }
  GuideBlockBuilder builder;
  TextPool texts;
  std::vector<ProgrammeRecord> records;
  records.reserve(list.asList().size());
  auto shortIndex = [&](const Value& v) {
    return v.isString() ? builder.shortText(v.asString()) : ProgrammeRecord::kNoText;
  };
  auto pooled = [&](const Value& v) { return v.isString() ? texts.add(v.asString()) : PoolText(); };
  for (const Value& p : list.asList()) {
    records.push_back({shortIndex(p.mapValueAt(0)), shortIndex(p.mapValueAt(4)),
                       shortIndex(p.mapValueAt(2)), pooled(p.mapValueAt(1)),
                       pooled(p.mapValueAt(3))});
  }
  const uint32_t base = builder.adoptTexts(std::move(texts));
  for (ProgrammeRecord& r : records) {
    for (PoolText* at : {&r.title, &r.desc}) {
      if (at->present()) at->chunk += base;
    }
  }
  const std::optional<std::string_view> iconText = textOf(icon);
  builder.addChannel(Channel{std::string(name.asString()),
                             iconText ? std::optional<std::string>(*iconText) : std::nullopt,
                             std::string(id.asString())},
                     records);
  return blockChannelValue(builder.finish(), 0);
}

std::optional<BlockChannelRef> blockChannelOf(const Value& channelMap) {
  const auto* source = dynamic_cast<const ChannelSource*>(channelMap.source());
  return source ? std::optional<BlockChannelRef>(source->ref()) : std::nullopt;
}

}  // namespace quillmoor::guide
