#include "guide/queries/guide_queries.h"

#include <limits>
#include <string>

#include "guide/records/guide_block.h"
#include "guide/records/guide_maps.h"
#include "platform/foundation/unicode_text.h"

namespace quillmoor::guide {

namespace {

std::optional<Instant> parseEntry(const Value& programme, std::string_view key,
                                  const GuideTimeParser& parser) {
  const Value* text = textEntry(programme, key);
  return text ? parser.parse(text->asString()) : std::nullopt;
}

// The "programmes" list of a channel map when every element is a map; else no value.
std::optional<std::span<const Value>> programmeList(const Value& channelMap) {
  const Value* programmes = channelMap.find("programmes");
  if (!programmes || !programmes->isList()) return std::nullopt;
  for (const Value& p : programmes->asList()) {
    if (!p.isMap()) return std::nullopt;
  }
  return programmes->asList();
}

// Steps after the name test: icon and the first two programmes that have not ended.
std::optional<Value> summariseFound(const Value& channelMap, const Value& id,
                                    const Value& displayName, std::span<const Value> programmes,
                                    Instant now, const GuideTimeParser& parser) {
  const Value* icon = textEntry(channelMap, "icon");
  Value kept[kProgrammesPerSummary];
  size_t count = 0;
  for (const Value& programme : programmes) {
    std::optional<Instant> stop = parseEntry(programme, "stop", parser);
    if (!stop || *stop <= now) continue;
    kept[count++] = programme;
    if (count == kProgrammesPerSummary) {
      return Value::map(channelSummaryKeys(),
                        {id, displayName, icon ? *icon : Value::string(""), Value::list(kept)});
    }
  }
  return std::nullopt;
}

std::optional<Instant> parseShort(const GuideBlock& block, uint32_t index,
                                  const GuideTimeParser& parser) {
  std::optional<std::string_view> text = block.shortText(index);
  return text ? parser.parse(*text) : std::nullopt;
}

// summariseFound for a channel of a block: the summary is written from the block when answered.
std::optional<Value> summariseInBlock(const BlockChannelRef& ref, Instant now,
                                      const GuideTimeParser& parser) {
  const ProgrammeRecord* kept[kProgrammesPerSummary];
  size_t count = 0;
  for (const ProgrammeRecord& record : ref.block->programmes(ref.channel)) {
    std::optional<Instant> stop = parseShort(*ref.block, record.stop, parser);
    if (!stop || *stop <= now) continue;
    kept[count++] = &record;
    if (count == kProgrammesPerSummary) return blockSummaryValue(*ref.owner, ref.channel, kept);
  }
  return std::nullopt;
}

// nextProgramme for a channel of a block.
Value nextInBlock(const BlockChannelRef& ref, Instant now, const GuideTimeParser& parser) {
  const ProgrammeRecord* next = nullptr;
  std::optional<Instant> nextStart;
  for (const ProgrammeRecord& record : ref.block->programmes(ref.channel)) {
    std::optional<Instant> start = parseShort(*ref.block, record.start, parser);
    if (!start || *start < now || (nextStart && *start >= *nextStart)) continue;
    if (!parseShort(*ref.block, record.stop, parser)) continue;
    next = &record;
    nextStart = start;
  }
  return next ? blockProgrammeValue(*ref.owner, *next) : Value();
}

// The channel map stored under an id canonically equal to epgId, as the store holds it (for the
// queries' own reading, which never makes its maps), or nullptr.
const Value* storedChannel(const GuideSnapshot& snapshot, std::string_view epgId) {
  if (!snapshot || snapshot->empty()) return nullptr;
  const StoreEntry* entry = snapshot->find(epgId);
  return entry ? &entry->channel : nullptr;
}

Value currentInBlock(const BlockChannelRef& ref, Instant now, const GuideTimeParser& parser) {
  for (const ProgrammeRecord& record : ref.block->programmes(ref.channel)) {
    std::optional<Instant> start = parseShort(*ref.block, record.start, parser);
    if (!start) continue;
    std::optional<Instant> stop = parseShort(*ref.block, record.stop, parser);
    if (!stop) continue;
    if (onAir(*start, *stop, now)) return blockProgrammeValue(*ref.owner, record);
  }
  return Value();
}

}  // namespace

Value findChannel(const GuideSnapshot& snapshot, std::string_view epgId) {
  if (!snapshot || snapshot->empty()) return Value();
  const StoreEntry* entry = snapshot->find(epgId);
  return entry ? entry->readChannel() : Value();
}

Value currentProgramme(const GuideSnapshot& snapshot, std::string_view epgId, Instant now,
                       const GuideTimeParser& parser) {
  const Value* stored = storedChannel(snapshot, epgId);
  if (!stored) return Value();
  if (std::optional<BlockChannelRef> ref = blockChannelOf(*stored)) {
    return currentInBlock(*ref, now, parser);
  }
  const Value& channel = *stored;
  if (!channel.isMap()) return Value();
  std::optional<std::span<const Value>> programmes = programmeList(channel);
  if (!programmes || programmes->empty()) return Value();
  for (const Value& programme : *programmes) {
    std::optional<Instant> start = parseEntry(programme, "start", parser);
    if (!start) continue;
    std::optional<Instant> stop = parseEntry(programme, "stop", parser);
    if (!stop) continue;
    if (onAir(*start, *stop, now)) return programme;
  }
  return Value();
}

Value nextProgramme(const GuideSnapshot& snapshot, std::string_view epgId, Instant now,
                    const GuideTimeParser& parser) {
  const Value* stored = storedChannel(snapshot, epgId);
  if (!stored) return Value();
  if (std::optional<BlockChannelRef> ref = blockChannelOf(*stored)) {
    return nextInBlock(*ref, now, parser);
  }
  const Value& channel = *stored;
  if (!channel.isMap()) return Value();
  std::optional<std::span<const Value>> programmes = programmeList(channel);
  if (!programmes) return Value();
  const Value* next = nullptr;
  std::optional<Instant> nextStart;
  for (const Value& programme : *programmes) {
    std::optional<Instant> start = parseEntry(programme, "start", parser);
    if (!start || *start < now || (nextStart && *start >= *nextStart)) continue;
    if (!parseEntry(programme, "stop", parser)) continue;
    next = &programme;
    nextStart = start;
  }
  return next ? *next : Value();
}

int64_t channelCount(const GuideSnapshot& snapshot) {
  return snapshot ? static_cast<int64_t>(snapshot->size()) : 0;
}

std::optional<Value> summariseChannel(const Value& channelMap, Instant now,
                                      const GuideTimeParser& parser) {
  if (std::optional<BlockChannelRef> ref = blockChannelOf(channelMap)) {
    return summariseInBlock(*ref, now, parser);
  }
  if (!channelMap.isMap()) return std::nullopt;
  std::optional<std::span<const Value>> programmes = programmeList(channelMap);
  const Value* id = textEntry(channelMap, "id");
  const Value* name = textEntry(channelMap, "display_name");
  if (!programmes || !id || !name) return std::nullopt;
  return summariseFound(channelMap, *id, *name, *programmes, now, parser);
}

Value searchChannels(const GuideSnapshot& snapshot, std::optional<std::string_view> text,
                     Instant now, const GuideTimeParser& parser) {
  std::vector<Value> answer;
  if (!snapshot || !text || text->empty()) return Value::list(std::move(answer));
  const std::string needle = unicode::foldForSearch(*text);
  auto visit = [&](const StoreEntry& entry) {
    const Value& channel = entry.channel;
    if (!channel.isMap()) return;
    // The name first: most channels fail it, and the programme list's check walks every programme.
    // The folded name was made when the entry was stored, so the scan allocates nothing per
    // channel.
    if (!unicode::containsFolded(entry.searchName, needle)) return;
    if (std::optional<BlockChannelRef> ref = blockChannelOf(channel)) {
      if (auto summary = summariseInBlock(*ref, now, parser)) answer.push_back(std::move(*summary));
      return;
    }
    std::optional<std::span<const Value>> programmes = programmeList(channel);
    const Value* id = textEntry(channel, "id");
    const Value* name = textEntry(channel, "display_name");
    if (!programmes || !id || !name) return;
    if (auto summary = summariseFound(channel, *id, *name, *programmes, now, parser)) {
      answer.push_back(std::move(*summary));
    }
  };
  // Only the names the index leaves may hold the needle; they come in store order.
  const std::shared_ptr<const NameIndex> index = snapshot->nameIndex();
  if (std::optional<std::span<const uint32_t>> candidates = index->candidates(needle)) {
    for (uint32_t position : *candidates) visit(snapshot->at(position));
  } else {
    for (const StoreEntry& entry : snapshot->entries()) visit(entry);
  }
  return Value::list(std::move(answer));
}

StoreCoverage storeCoverage(const GuideSnapshot& snapshot, Instant now,
                            const GuideTimeParser& parser) {
  StoreCoverage coverage;
  if (!snapshot) return coverage;
  auto cover = [&](std::optional<Instant> start, std::optional<Instant> stop) {
    if (start && (!coverage.firstStart || *start < *coverage.firstStart))
      coverage.firstStart = start;
    if (stop && (!coverage.lastStop || *stop > *coverage.lastStop)) coverage.lastStop = stop;
  };
  for (const StoreEntry& entry : snapshot->entries()) {
    std::optional<std::string_view> id;
    if (std::optional<BlockChannelRef> ref = blockChannelOf(entry.channel)) {
      for (const ProgrammeRecord& record : ref->block->programmes(ref->channel)) {
        cover(parseShort(*ref->block, record.start, parser),
              parseShort(*ref->block, record.stop, parser));
      }
      id = ref->block->channel(ref->channel).channel.id;
    } else {
      const Value* programmes = entry.channel.find("programmes");
      if (programmes && programmes->isList()) {
        for (const Value& programme : programmes->asList()) {
          cover(parseEntry(programme, "start", parser), parseEntry(programme, "stop", parser));
        }
      }
      const Value* text = textEntry(entry.channel, "id");
      if (text) id = text->asString();
    }
    if (id && !currentProgramme(snapshot, *id, now, parser).isNull()) ++coverage.channelsOnAir;
  }
  return coverage;
}

Value pageOfChannels(const GuideSnapshot& snapshot, int64_t page, Instant now,
                     const GuideTimeParser& parser) {
  std::vector<Value> answer;
  int64_t first = 0;
  if (!snapshot || page < 0 || __builtin_mul_overflow(page, kPageSize, &first)) {
    return Value::list(std::move(answer));
  }
  const int64_t size = static_cast<int64_t>(snapshot->size());
  for (int64_t position = first; position < size && position < first + kPageSize; ++position) {
    if (auto summary =
            summariseChannel(snapshot->at(static_cast<size_t>(position)).channel, now, parser)) {
      answer.push_back(std::move(*summary));
    }
  }
  return Value::list(std::move(answer));
}

}  // namespace quillmoor::guide
