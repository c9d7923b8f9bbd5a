#include "guide/queries/guide_queries.h"

#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "guide/records/guide_block.h"
#include "guide/records/guide_maps.h"
#include "platform/foundation/unicode_text.h"

namespace quillmoor::guide {

namespace {

std::optional<Instant> parsed(std::optional<std::string_view> text, const GuideTimeParser& parser) {
  return text ? parser.parse(*text) : std::nullopt;
}

// The rules below read a channel through one of two readers: a channel of a block (what a load
// stores, and every put map of the channel map's shape), or a stored map of another shape.
struct BlockReader {
  BlockChannelRef ref;

  std::span<const ProgrammeRecord> programmes() const { return ref.block->programmes(ref.channel); }
  std::optional<std::string_view> start(const ProgrammeRecord& r) const {
    return ref.block->shortText(r.start);
  }
  std::optional<std::string_view> stop(const ProgrammeRecord& r) const {
    return ref.block->shortText(r.stop);
  }
  std::optional<std::string_view> id() const { return ref.block->channel(ref.channel).channel.id; }
  Value answer(const ProgrammeRecord& r) const { return blockProgrammeValue(*ref.owner, r); }
  std::optional<Value> summary(std::span<const ProgrammeRecord* const> kept) const {
    return blockSummaryValue(*ref.owner, ref.channel, kept);
  }
  void addSummary(SummaryListBuilder& list, std::span<const ProgrammeRecord* const> kept) const {
    list.add(*ref.owner, ref.channel, kept);
  }
};

// A map's texts are read where they are texts; an element of the list that is not a map has none.
struct MapReader {
  const Value& channel;
  std::span<const Value> list;

  static std::optional<std::string_view> text(const Value& map, std::string_view key) {
    const Value* text = textEntry(map, key);
    return text ? std::optional<std::string_view>(text->asString()) : std::nullopt;
  }
  std::span<const Value> programmes() const { return list; }
  std::optional<std::string_view> start(const Value& p) const { return text(p, "start"); }
  std::optional<std::string_view> stop(const Value& p) const { return text(p, "stop"); }
  std::optional<std::string_view> id() const { return text(channel, "id"); }
  Value answer(const Value& p) const { return p; }
  // No summary without an "id" and a "display_name" text.
  std::optional<Value> summary(std::span<const Value* const> kept) const {
    const Value* id = textEntry(channel, "id");
    const Value* name = textEntry(channel, "display_name");
    if (!id || !name) return std::nullopt;
    const Value* icon = textEntry(channel, "icon");
    std::vector<Value> maps;
    for (const Value* p : kept) maps.push_back(*p);
    return Value::map(channelSummaryKeys(),
                      {*id, *name, icon ? *icon : Value::string(""), Value::list(std::move(maps))});
  }
  void addSummary(SummaryListBuilder& list, std::span<const Value* const> kept) const {
    if (std::optional<Value> made = summary(kept)) list.add(std::move(*made));
  }
};

// The rule applied to a stored value's reader: its block's, or its map's when the map's
// "programmes" list holds maps only; any other value answers none.
template <typename Rule>
auto withReader(const Value& stored, Rule rule) -> decltype(rule(std::declval<BlockReader>())) {
  if (std::optional<BlockChannelRef> ref = blockChannelOf(stored)) return rule(BlockReader{*ref});
  if (!stored.isMap()) return {};
  const Value* programmes = stored.find("programmes");
  if (!programmes || !programmes->isList()) return {};
  for (const Value& p : programmes->asList()) {
    if (!p.isMap()) return {};
  }
  return rule(MapReader{stored, programmes->asList()});
}

template <typename Reader>
using ItemOf = std::remove_cvref_t<decltype(std::declval<Reader>().programmes()[0])>;

template <typename Reader>
Value currentIn(const Reader& reader, Instant now, const GuideTimeParser& parser) {
  for (const auto& p : reader.programmes()) {
    std::optional<Instant> start = parsed(reader.start(p), parser);
    if (!start) continue;
    std::optional<Instant> stop = parsed(reader.stop(p), parser);
    if (!stop) continue;
    if (onAir(*start, *stop, now)) return reader.answer(p);
  }
  return Value();
}

template <typename Reader>
Value nextIn(const Reader& reader, Instant now, const GuideTimeParser& parser) {
  const ItemOf<Reader>* next = nullptr;
  std::optional<Instant> nextStart;
  for (const auto& p : reader.programmes()) {
    std::optional<Instant> start = parsed(reader.start(p), parser);
    if (!start || *start < now || (nextStart && *start >= *nextStart)) continue;
    if (!parsed(reader.stop(p), parser)) continue;
    next = &p;
    nextStart = start;
  }
  return next ? reader.answer(*next) : Value();
}

// Steps after the name test: the first two programmes that have not ended, into `kept`; false when
// there are fewer.
template <typename Reader>
bool keptForSummary(const Reader& reader, Instant now, const GuideTimeParser& parser,
                    const ItemOf<Reader>* (&kept)[kProgrammesPerSummary]) {
  size_t count = 0;
  for (const auto& p : reader.programmes()) {
    std::optional<Instant> stop = parsed(reader.stop(p), parser);
    if (!stop || *stop <= now) continue;
    kept[count++] = &p;
    if (count == kProgrammesPerSummary) return true;
  }
  return false;
}

template <typename Reader>
std::optional<Value> summariseIn(const Reader& reader, Instant now, const GuideTimeParser& parser) {
  const ItemOf<Reader>* kept[kProgrammesPerSummary];
  if (!keptForSummary(reader, now, parser, kept)) return std::nullopt;
  return reader.summary(kept);
}

// The summary of a store value, added to `list` when it has one (summariseChannel).
void addSummary(SummaryListBuilder& list, const Value& stored, Instant now,
                const GuideTimeParser& parser) {
  withReader(stored, [&](const auto& reader) {
    const ItemOf<std::remove_cvref_t<decltype(reader)>>* kept[kProgrammesPerSummary];
    if (keptForSummary(reader, now, parser, kept)) reader.addSummary(list, kept);
    return true;
  });
}

// The channel stored under an id canonically equal to epgId, as the store holds it (for the
// queries' own reading, which never makes its maps), or nullptr.
const Value* storedChannel(const GuideSnapshot& snapshot, std::string_view epgId) {
  if (!snapshot || snapshot->empty()) return nullptr;
  const StoreEntry* entry = snapshot->find(epgId);
  return entry ? &entry->channel : nullptr;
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
  return withReader(*stored, [&](const auto& reader) { return currentIn(reader, now, parser); });
}

Value nextProgramme(const GuideSnapshot& snapshot, std::string_view epgId, Instant now,
                    const GuideTimeParser& parser) {
  const Value* stored = storedChannel(snapshot, epgId);
  if (!stored) return Value();
  return withReader(*stored, [&](const auto& reader) { return nextIn(reader, now, parser); });
}

std::optional<size_t> programmeCount(const GuideSnapshot& snapshot, std::string_view epgId) {
  const Value* stored = storedChannel(snapshot, epgId);
  if (!stored) return std::nullopt;
  if (std::optional<BlockChannelRef> ref = blockChannelOf(*stored)) {
    return ref->block->programmes(ref->channel).size();
  }
  const Value* programmes = stored->find("programmes");
  return programmes && programmes->isList() ? programmes->asList().size() : 0;
}

int64_t channelCount(const GuideSnapshot& snapshot) {
  return snapshot ? static_cast<int64_t>(snapshot->size()) : 0;
}

std::optional<Value> summariseChannel(const Value& channelMap, Instant now,
                                      const GuideTimeParser& parser) {
  return withReader(channelMap,
                    [&](const auto& reader) { return summariseIn(reader, now, parser); });
}

Value searchChannels(const GuideSnapshot& snapshot, std::optional<std::string_view> text,
                     Instant now, const GuideTimeParser& parser) {
  if (!snapshot || !text || text->empty()) return Value::list(std::vector<Value>());
  const std::string needle = unicode::foldForSearch(*text);
  SummaryListBuilder answer(kPageSize);  // room for as many as a page holds
  auto visit = [&](const StoreEntry& entry) {
    const Value& channel = entry.channel;
    if (!channel.isMap()) return;
    // The name first: most channels fail it, and the programme list's check walks every programme.
    // The folded name was made when the entry was stored, so the scan allocates nothing per
    // channel.
    if (!unicode::containsFolded(entry.searchName, needle)) return;
    addSummary(answer, channel, now, parser);
  };
  // Only the names the index leaves may hold the needle; they come in store order.
  const std::shared_ptr<const NameIndex> index = snapshot->nameIndex();
  if (std::optional<std::span<const uint32_t>> candidates = index->candidates(needle)) {
    for (uint32_t position : *candidates) visit(snapshot->at(position));
  } else {
    for (const StoreEntry& entry : snapshot->entries()) visit(entry);
  }
  return answer.finish();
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
  auto coverIn = [&](const auto& reader) {
    for (const auto& p : reader.programmes()) {
      cover(parsed(reader.start(p), parser), parsed(reader.stop(p), parser));
    }
    return reader.id();
  };
  for (const StoreEntry& entry : snapshot->entries()) {
    // Every programme of the list counts here, whether or not all of them are maps.
    std::optional<std::string_view> id;
    if (std::optional<BlockChannelRef> ref = blockChannelOf(entry.channel)) {
      id = coverIn(BlockReader{*ref});
    } else {
      const Value* programmes = entry.channel.find("programmes");
      const bool listed = programmes && programmes->isList();
      id = coverIn(
          MapReader{entry.channel, listed ? programmes->asList() : std::span<const Value>()});
    }
    if (id && !currentProgramme(snapshot, *id, now, parser).isNull()) ++coverage.channelsOnAir;
  }
  return coverage;
}

Value pageOfChannels(const GuideSnapshot& snapshot, int64_t page, Instant now,
                     const GuideTimeParser& parser) {
  int64_t first = 0;
  if (!snapshot || page < 0 || __builtin_mul_overflow(page, kPageSize, &first)) {
    return Value::list(std::vector<Value>());
  }
  SummaryListBuilder answer(static_cast<size_t>(kPageSize));
  const int64_t size = static_cast<int64_t>(snapshot->size());
  for (int64_t position = first; position < size && position < first + kPageSize; ++position) {
    addSummary(answer, snapshot->at(static_cast<size_t>(position)).channel, now, parser);
  }
  return answer.finish();
}

}  // namespace quillmoor::guide
