#include "guide/loading/epg_list_builder.h"

#include <algorithm>
#include <deque>
#include <memory_resource>
#include <span>
#include <string>
#include <unordered_map>

#include "guide/records/guide_maps.h"
#include "platform/foundation/unicode_text.h"

namespace quillmoor::guide {

namespace {

// What the programmes of one `channel` text share within a batch.
struct SharedTexts {
  uint32_t key = 0;  // the canonical id's number
  // The batch the indices below belong to; in another batch they are looked up again.
  uint64_t batch = UINT64_MAX;
  uint32_t channelText = ProgrammeRecord::kNoText;
  uint32_t lastStop = ProgrammeRecord::kNoText;  // the previous stop, which is often the next start
};

// What a kept record costs beyond its texts: its record (28 bytes) in its channel's list, which
// grows a block at a time without moving it. Its title and description count when they are first
// met, a short text (a time, a `channel` text) when its batch first meets it: its bytes, its
// place and its entry in the index that finds it.
constexpr uint64_t kProgrammeCost = 32;
constexpr uint64_t kShortTextCost = 56;
constexpr uint64_t kChannelCost = 256;

uint64_t sizeOf(const std::optional<std::string>& text) {
  return text ? text->size() : 0;
}

// Batches a builder makes of its own before it merges them: big enough that merging costs
// nothing, small enough that a batch holds little.
constexpr size_t kOwnBatchItems = 4096;

// A batch's lists start past the sizes the allocator keeps in each thread's own cache (1032
// bytes in glibc): grown from nothing, each left a block of every smaller size on the thread
// that filled it, and the merge freed the small lists of the smallest batches; after a load the
// parser threads held hundreds of such blocks among its records, which kept their pages.
constexpr size_t kFirstListBytes = 1536;

template <typename T>
void reserveFirstBlock(std::vector<T>& list) {
  list.reserve(kFirstListBytes / sizeof(T) + 1);
}

RecordBatch emptyBatch() {
  RecordBatch batch;
  reserveFirstBlock(batch.items);
  reserveFirstBlock(batch.records);
  reserveFirstBlock(batch.shortTexts);
  reserveFirstBlock(batch.shortTextHashes);
  return batch;
}

}  // namespace

struct RecordBatchMaker::State {
  State(SharedTextPool& pool, ChannelKeyTable& keyTable)
      : texts(pool), keys(keyTable), batch(emptyBatch()) {}

  SharedTextPool::Writer texts;
  ChannelKeyTable& keys;
  Instant loadTime;
  GuideTimeParser parser;
  RecordBatch batch;
  uint64_t batchNumber = 0;
  // The batch's short texts (times, `channel` texts) -> their index in batch.shortTexts; the views
  // lie in batch.shortTextPool.
  ShortTextIndex shortIndex;
  // `channel` text as written -> what its programmes share. Programmes come in runs of one
  // channel: the last text and its entry skip the normalisation and the hash lookup. Entries never
  // move (unordered_map nodes are stable). Its nodes and texts are cut from blocks the maker frees
  // as a whole: a node allocated apart for each new text waited on the allocator's lock, which the
  // threads freeing other threads' memory hold.
  std::pmr::monotonic_buffer_resource sharedRoom;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::pmr::unordered_map<std::pmr::string, SharedTexts, TextHash, std::equal_to<>> shared{
      &sharedRoom};
  std::string lastChannelText;
  SharedTexts* last = nullptr;
  // The run the last programme joined, while it is still the batch's last item.
  bool runOpen = false;
  // canonical id -> its index in figures.watched; empty unless ids are watched.
  std::unordered_map<std::string, size_t> watched;
  std::vector<RecordFigures::ChannelFigures> watchedAtZero;

  SharedTexts& sharedFor(std::string_view channelText, bool& sameAsLast) {
    sameAsLast = last && channelText == lastChannelText;
    if (sameAsLast) return *last;
    auto it = shared.find(channelText);
    if (it == shared.end()) {
      it = shared.emplace(std::pmr::string(channelText, &sharedRoom), SharedTexts()).first;
      it->second.key = keys.number(unicode::canonicalKey(channelText));
    }
    last = &it->second;
    lastChannelText.assign(channelText);
    return *last;
  }

  uint32_t shortText(std::string_view text) {
    return shortText(text, ShortTextIndex::hashOf(text));
  }
  uint32_t shortText(std::string_view text, uint64_t hash) {
    const uint32_t found = shortIndex.find(
        text, hash, [this](uint32_t n) { return batch.shortTextPool.at(batch.shortTexts[n]); });
    if (found != ShortTextIndex::kAbsent) return found;
    const auto index = static_cast<uint32_t>(batch.shortTexts.size());
    batch.shortTexts.push_back(batch.shortTextPool.add(text));
    batch.shortTextHashes.push_back(hash);
    shortIndex.add(hash, index);
    batch.heldBytes += kShortTextCost + text.size();
    return index;
  }

  // The text's place in the shared pool; its bytes are counted when this batch added it.
  PoolText poolText(const std::optional<std::string>& text, uint64_t hash) {
    if (!text) return PoolText();
    bool added = false;
    const PoolText place = texts.intern(*text, hash, added);
    if (added) batch.heldBytes += text->size();
    return place;
  }
};

RecordBatchMaker::RecordBatchMaker(Instant loadTime, SharedTextPool& texts, ChannelKeyTable& keys)
    : state_(std::make_unique<State>(texts, keys)) {
  state_->loadTime = loadTime;
}
RecordBatchMaker::~RecordBatchMaker() = default;
RecordBatchMaker::RecordBatchMaker(RecordBatchMaker&&) noexcept = default;
RecordBatchMaker& RecordBatchMaker::operator=(RecordBatchMaker&&) noexcept = default;

void RecordBatchMaker::watch(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    auto [it, inserted] =
        state_->watched.try_emplace(unicode::canonicalKey(id), state_->watchedAtZero.size());
    if (inserted) state_->watchedAtZero.push_back({id});
  }
  state_->batch.figures.watched = state_->watchedAtZero;
}

void RecordBatchMaker::addChannel(Channel channel) {
  RecordBatch::Item item;
  item.isChannel = true;
  RecordBatch& batch = state_->batch;
  std::string key = unicode::canonicalKey(channel.id);
  batch.heldBytes += kChannelCost + 2 * key.size() + channel.display_name.size() +
                     sizeOf(channel.icon) + channel.id.size();
  std::string searchName = unicode::foldForSearch(channel.display_name);
  const uint32_t number = state_->keys.number(key);
  batch.channels.push_back(
      {number, std::move(key), channel.id, std::move(channel), std::move(searchName)});
  item.index = static_cast<uint32_t>(batch.channels.size() - 1);
  batch.items.push_back(item);
  state_->runOpen = false;
}

void RecordBatchMaker::addProgramme(const Programme& programme) {
  RecordFigures& figures = state_->batch.figures;
  ++figures.programmesRead;
  RecordFigures::ChannelFigures* watched = nullptr;
  if (!state_->watched.empty()) {
    auto found = state_->watched.find(
        unicode::canonicalKey(programme.channel ? *programme.channel : std::string_view()));
    if (found != state_->watched.end()) watched = &figures.watched[found->second];
    if (watched) ++watched->read;
  }
  // Where each text is looked up is fetched from memory first, while other work goes on: the
  // tables are large, and a lookup would otherwise wait for its slot.
  std::optional<Instant> stop;
  uint64_t stopHash = 0;
  if (programme.stop) {
    stopHash = ShortTextIndex::hashOf(*programme.stop);
    state_->shortIndex.prefetch(stopHash);
    stop = state_->parser.parse(*programme.stop);
  }
  if (!stop) {
    ++figures.droppedStopNotATime;
    if (!programme.stop) ++figures.droppedStopMissing;
    if (watched) ++watched->stopNotATime;
    return;
  }
  if (*stop <= state_->loadTime) {
    ++figures.droppedEnded;
    if (watched) ++watched->ended;
    if (!figures.endedUntil || *stop > *figures.endedUntil) figures.endedUntil = stop;
    std::optional<Instant> start;
    if (programme.start) start = state_->parser.parse(*programme.start);
    if (start) {
      if (!figures.endedFrom || *start < *figures.endedFrom) figures.endedFrom = start;
      if (*stop < *start) ++figures.endedStopBeforeStart;
    }
    return;
  }
  if (watched) ++watched->notEnded;
  const uint64_t titleHash = programme.title ? SharedTextPool::hashOf(*programme.title) : 0;
  if (programme.title) state_->texts.prefetch(titleHash);
  const uint64_t descHash = programme.desc ? SharedTextPool::hashOf(*programme.desc) : 0;
  if (programme.desc) state_->texts.prefetch(descHash);

  bool sameAsLast = false;
  SharedTexts& texts =
      state_->sharedFor(programme.channel ? *programme.channel : std::string_view(), sameAsLast);
  if (texts.batch != state_->batchNumber) {
    texts.batch = state_->batchNumber;
    texts.channelText = ProgrammeRecord::kNoText;
    texts.lastStop = ProgrammeRecord::kNoText;
  }
  if (programme.channel && texts.channelText == ProgrammeRecord::kNoText) {
    texts.channelText = state_->shortText(*programme.channel);
  }
  ProgrammeRecord record;
  record.stop = state_->shortText(*programme.stop, stopHash);
  if (programme.start) {
    const bool startIsLastStop = texts.lastStop != ProgrammeRecord::kNoText &&
                                 state_->batch.shortTextPool.at(
                                     state_->batch.shortTexts[texts.lastStop]) == *programme.start;
    record.start = startIsLastStop ? texts.lastStop : state_->shortText(*programme.start);
  }
  texts.lastStop = record.stop;
  record.channel = programme.channel ? texts.channelText : ProgrammeRecord::kNoText;
  record.title = state_->poolText(programme.title, titleHash);
  record.desc = state_->poolText(programme.desc, descHash);
  state_->batch.heldBytes += kProgrammeCost;

  RecordBatch& batch = state_->batch;
  if (!state_->runOpen || !sameAsLast) {
    batch.items.push_back({false, texts.key, 0});
    state_->runOpen = true;
  }
  batch.records.push_back(record);
  ++batch.items.back().count;
}

RecordBatch RecordBatchMaker::take() {
  state_->runOpen = false;
  state_->texts.handBack();
  state_->shortIndex.clear();
  ++state_->batchNumber;
  // The merge keeps a batch's channels as they lie, until the load's end: without their room to
  // grow.
  state_->batch.channels.shrink_to_fit();
  RecordBatch next = emptyBatch();
  next.figures.watched = state_->watchedAtZero;
  return std::exchange(state_->batch, std::move(next));
}

size_t RecordBatchMaker::pending() const {
  return state_->batch.items.size();
}

uint64_t RecordBatchMaker::heldBytes() const {
  return state_->batch.heldBytes;
}

size_t RecordBatchMaker::programmesRead() const {
  return state_->batch.figures.programmesRead;
}

struct EpgListBuilder::State {
  explicit State(Instant loadTime) : maker(loadTime, texts, keys) {}

  // A batch's programme counts, added to the builder's.
  void addCounts(const RecordFigures& batch) {
    figures.programmesRead += batch.programmesRead;
    figures.droppedEnded += batch.droppedEnded;
    figures.droppedStopNotATime += batch.droppedStopNotATime;
    figures.droppedStopMissing += batch.droppedStopMissing;
    figures.addEnded(batch);
    for (size_t i = 0; i < std::min(figures.watched.size(), batch.watched.size()); ++i) {
      RecordFigures::ChannelFigures& to = figures.watched[i];
      const RecordFigures::ChannelFigures& from = batch.watched[i];
      to.read += from.read;
      to.ended += from.ended;
      to.stopNotATime += from.stopNotATime;
      to.notEnded += from.notEnded;
    }
  }

  SharedTextPool texts;  // before the maker, which writes to it
  ChannelKeyTable keys;  // likewise
  RecordBatchMaker maker;

  // What the merge knows of one canonical id, by its number: where its channel lies once
  // declared, and how many programmes were kept under it.
  struct Slot {
    static constexpr uint32_t kUndeclared = UINT32_MAX;
    uint32_t channel = kUndeclared;  // in `lastDeclared`
    uint32_t programmes = 0;
    // The block's `channel` text of its first kept programme, which names an undeclared id.
    uint32_t firstChannelText = ProgrammeRecord::kNoText;
  };
  // A kept programme, in document order, and its channel's key.
  struct KeptRecord {
    ProgrammeRecord record;
    uint32_t key;
  };
  std::vector<Slot> slots;  // by key number; grows as numbers appear
  // The batches' channels, kept as they lie until the load's end, so that merging a channel moves
  // none of its texts: a merge in document order runs on one thread at a time, and memory it
  // touched first would cost it more than the channel's parse did.
  struct ChannelAt {
    uint32_t list;
    uint32_t item;
  };
  std::vector<std::vector<RecordBatch::ChannelItem>> channelLists;
  // By first declaration: each id's key number, its first element (whose id the figures name)
  // and its last (the one stored).
  std::vector<uint32_t> declared;
  std::vector<ChannelAt> firstDeclared;
  std::vector<ChannelAt> lastDeclared;
  // A merged batch's short texts -> their numbers in the block; kept from merge to merge.
  std::vector<uint32_t> mergedShortTexts;

  RecordBatch::ChannelItem& channelAt(ChannelAt at) { return channelLists[at.list][at.item]; }

  // The declared ids into the figures, by first declaration, and the channels let go.
  void nameDeclared() {
    figures.declaredIds.reserve(figures.declaredIds.size() + firstDeclared.size());
    for (ChannelAt at : firstDeclared) figures.declaredIds.push_back(std::move(channelAt(at).id));
    channelLists.clear();
    declared.clear();
    firstDeclared.clear();
    lastDeclared.clear();
  }
  // Kept records in document order. A deque grows without moving what it holds: a list of a
  // million records never needs room for two copies of itself.
  std::deque<KeptRecord> kept;
  GuideBlockBuilder block;
  uint64_t heldBytes = 0;  // of the batches merged
  RecordFigures figures;

  Slot& slot(uint32_t key) {
    if (key >= slots.size()) slots.resize(std::max<size_t>(key + 1, slots.size() * 3 / 2));
    return slots[key];
  }

  // The ids with the most programmes among the slots `counted` picks into the figures (each named
  // by the `channel` text of its first programme); answers how many programmes they hold.
  template <typename Counted>
  size_t tally(const Counted& counted) {
    std::vector<std::pair<std::string, size_t>> named;
    size_t programmes = 0;
    for (const Slot& slot : slots) {
      if (slot.programmes == 0 || !counted(slot)) continue;
      programmes += slot.programmes;
      named.emplace_back(block.shortTextAt(slot.firstChannelText).value_or(""), slot.programmes);
    }
    const size_t top = std::min(named.size(), RecordFigures::kTopUndeclared);
    std::partial_sort(named.begin(), named.begin() + static_cast<std::ptrdiff_t>(top), named.end(),
                      [](const auto& a, const auto& b) {
                        return a.second != b.second ? a.second > b.second : a.first < b.first;
                      });
    named.resize(top);
    figures.topUndeclared = std::move(named);
    return programmes;
  }

  void mergeOwn() {
    if (maker.pending() > 0 || maker.programmesRead() > 0) merge(maker.take());
  }

  void merge(RecordBatch batch) {
    heldBytes += batch.heldBytes;
    addCounts(batch.figures);
    // Titles and descriptions already lie where the block takes them over; short texts are
    // looked up among the block's.
    std::vector<uint32_t>& shortTexts = mergedShortTexts;
    shortTexts.resize(batch.shortTexts.size());
    for (size_t i = 0; i < shortTexts.size(); ++i) {
      shortTexts[i] =
          block.shortText(batch.shortTextPool.at(batch.shortTexts[i]), batch.shortTextHashes[i]);
    }
    const auto moved = [&](uint32_t index) {
      return index == ProgrammeRecord::kNoText ? index : shortTexts[index];
    };
    const auto list = static_cast<uint32_t>(channelLists.size());
    size_t next = 0;  // the next run's first record
    for (const RecordBatch::Item& item : batch.items) {
      if (item.isChannel) {
        ++figures.channelsDeclared;
        Slot& at = slot(batch.channels[item.index].number);
        if (at.channel == Slot::kUndeclared) {
          at.channel = static_cast<uint32_t>(lastDeclared.size());
          declared.push_back(batch.channels[item.index].number);
          firstDeclared.push_back({list, item.index});
          lastDeclared.push_back({list, item.index});
        } else {
          ++figures.duplicateChannelIds;
          lastDeclared[at.channel] = {list, item.index};
        }
        continue;
      }
      Slot& at = slot(item.index);
      for (size_t i = next; i < next + item.count; ++i) {
        ProgrammeRecord& record = batch.records[i];
        record.stop = moved(record.stop);
        record.start = moved(record.start);
        record.channel = moved(record.channel);
        kept.push_back({record, item.index});
      }
      if (at.programmes == 0) at.firstChannelText = batch.records[next].channel;
      at.programmes += item.count;
      next += item.count;
    }
    if (!batch.channels.empty()) channelLists.push_back(std::move(batch.channels));
  }
};

EpgListBuilder::EpgListBuilder(Instant loadTime) : state_(std::make_unique<State>(loadTime)) {}
EpgListBuilder::~EpgListBuilder() = default;
EpgListBuilder::EpgListBuilder(EpgListBuilder&&) noexcept = default;
EpgListBuilder& EpgListBuilder::operator=(EpgListBuilder&&) noexcept = default;

void EpgListBuilder::watch(const std::vector<std::string>& ids) {
  state_->mergeOwn();
  state_->maker.watch(ids);
  RecordBatch empty = state_->maker.take();  // carries the watched ids' figures, at zero
  state_->figures.watched = std::move(empty.figures.watched);
}

void EpgListBuilder::addChannel(Channel channel) {
  state_->maker.addChannel(std::move(channel));
  if (state_->maker.pending() >= kOwnBatchItems) state_->mergeOwn();
}

void EpgListBuilder::addProgramme(const Programme& programme) {
  state_->maker.addProgramme(programme);
  if (state_->maker.pending() >= kOwnBatchItems) state_->mergeOwn();
}

SharedTextPool& EpgListBuilder::texts() {
  return state_->texts;
}

ChannelKeyTable& EpgListBuilder::keys() {
  return state_->keys;
}

void EpgListBuilder::merge(RecordBatch batch) {
  state_->mergeOwn();
  state_->merge(std::move(batch));
}

uint64_t EpgListBuilder::heldBytes() const {
  return state_->heldBytes + state_->maker.heldBytes();
}

size_t EpgListBuilder::programmesRead() const {
  return state_->figures.programmesRead + state_->maker.programmesRead();
}

std::vector<GuideEntry> EpgListBuilder::finishEntries() {
  State& s = *state_;
  s.mergeOwn();
  s.block.adoptTexts(s.texts.take());
  // Each declared id's records go to one run of the block, in declaration order: where its run
  // begins, then (as its records are placed) where the next one goes.
  constexpr uint32_t kNotStored = UINT32_MAX;
  std::vector<uint32_t> place(s.slots.size(), kNotStored);
  size_t stored = 0;
  size_t channels = 0;
  for (uint32_t key : s.declared) {
    if (s.slots[key].programmes == 0) continue;
    place[key] = static_cast<uint32_t>(stored);
    stored += s.slots[key].programmes;
    ++channels;
  }
  s.figures.programmesKept += stored;
  std::span<ProgrammeRecord> room = s.block.programmeRoom(stored);
  for (const State::KeptRecord& k : s.kept) {
    if (place[k.key] != kNotStored) room[place[k.key]++] = k.record;
  }
  s.kept.clear();
  s.block.reserveChannels(channels);
  // The entries are made here, their keys and names moved in once; their values once the block
  // is finished.
  std::vector<GuideEntry> result;
  result.reserve(channels);
  for (uint32_t key : s.declared) {
    const State::Slot& c = s.slots[key];
    if (c.programmes == 0) continue;
    RecordBatch::ChannelItem& last = s.channelAt(s.lastDeclared[c.channel]);
    s.block.addChannelRun(std::move(last.channel), place[key] - c.programmes, c.programmes);
    result.push_back({std::move(last.key), Value(), std::move(last.searchName)});
  }
  // What is left are the programmes of channels never declared.
  s.figures.droppedChannelNotDeclared +=
      s.tally([](const State::Slot& slot) { return slot.channel == State::Slot::kUndeclared; });
  std::shared_ptr<const GuideBlock> block = s.block.finish();
  for (size_t i = 0; i < result.size(); ++i) result[i].channel = blockChannelValue(block, i);

  s.slots = std::vector<State::Slot>();
  s.declared = std::vector<uint32_t>();
  s.keys.clear();
  return result;
}

RecordFigures EpgListBuilder::takeFigures() {
  state_->mergeOwn();
  state_->nameDeclared();
  // A document that ended unread (one that declares no channel, say) still names the ids its
  // programmes gave.
  if (!state_->kept.empty()) state_->tally([](const State::Slot&) { return true; });
  RecordFigures figures = std::move(state_->figures);
  state_->figures = RecordFigures{};
  return figures;
}

std::vector<Value> EpgListBuilder::finish() {
  std::vector<Value> maps;
  for (GuideEntry& entry : finishEntries()) maps.push_back(std::move(entry.channel));
  return maps;
}

}  // namespace quillmoor::guide
