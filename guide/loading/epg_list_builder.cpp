#include "guide/loading/epg_list_builder.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "guide/records/guide_maps.h"
#include "platform/foundation/unicode_text.h"

namespace quillmoor::guide {

namespace {

// The kept programmes of one channel id, and the texts they can share.
struct ProgrammeList {
  std::vector<Value> maps;
  std::string channelText;  // the `channel` text as last written, shared by its programmes
  Value channelValue;
  std::string lastStopText;  // the previous stop, which is often the next start
  Value lastStopValue;       // packed in the previous programme's map
};

// What a kept record costs beyond its texts: the packed map and its header, the list slot, the
// allocator's own bookkeeping; for a channel also its index entries. Measured on this build,
// rounded up.
constexpr uint64_t kProgrammeCost = 128;
constexpr uint64_t kChannelCost = 256;

uint64_t sizeOf(const std::optional<std::string>& text) {
  return text ? text->size() : 0;
}

std::optional<std::string_view> textOf(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

Value shared(const std::optional<std::string>& text, std::string& lastText, Value& lastValue) {
  if (!text) return Value();
  if (lastValue.isString() && *text == lastText) return lastValue;
  lastText = *text;
  lastValue = Value::string(*text);
  return lastValue;
}

}  // namespace

struct EpgListBuilder::State {
  Instant loadTime;
  GuideTimeParser parser;
  std::vector<std::string> channelOrder;                 // canonical ids, by first declaration
  std::unordered_map<std::string, Channel> channels;     // canonical id -> latest channel
  std::unordered_map<std::string, ProgrammeList> lists;  // canonical id -> kept programmes
  // Programmes come in runs of one channel: the last channel text and its list skip the
  // normalisation and the hash lookup. Lists never move (unordered_map nodes are stable).
  std::string lastChannelText;
  ProgrammeList* lastList = nullptr;
  uint64_t heldBytes = 0;

  GuideLoadFigures figures;
  // canonical id -> its index in figures.watched; empty unless ids are watched.
  std::unordered_map<std::string, size_t> watched;

  ProgrammeList& listFor(std::string_view channelText) {
    if (lastList && channelText == lastChannelText) return *lastList;
    lastList = &lists[unicode::canonicalKey(channelText)];
    lastChannelText.assign(channelText);
    return *lastList;
  }
};

EpgListBuilder::EpgListBuilder(Instant loadTime) : state_(std::make_unique<State>()) {
  state_->loadTime = loadTime;
}
EpgListBuilder::~EpgListBuilder() = default;
EpgListBuilder::EpgListBuilder(EpgListBuilder&&) noexcept = default;
EpgListBuilder& EpgListBuilder::operator=(EpgListBuilder&&) noexcept = default;

void EpgListBuilder::watch(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    auto [it, inserted] =
        state_->watched.try_emplace(unicode::canonicalKey(id), state_->figures.watched.size());
    if (inserted) state_->figures.watched.push_back({id});
  }
}

void EpgListBuilder::addChannel(Channel channel) {
  std::string key = unicode::canonicalKey(channel.id);
  ++state_->figures.channelsDeclared;
  auto [it, inserted] = state_->channels.try_emplace(key);
  if (inserted) {
    state_->channelOrder.push_back(key);
    state_->figures.declaredIds.push_back(channel.id);
  } else {
    ++state_->figures.duplicateChannelIds;
  }
  state_->heldBytes += kChannelCost + 2 * key.size() + channel.display_name.size() +
                       sizeOf(channel.icon) + channel.id.size();
  it->second = std::move(channel);
}

void EpgListBuilder::addProgramme(const Programme& programme) {
  GuideLoadFigures& figures = state_->figures;
  ++figures.programmesRead;
  GuideLoadFigures::ChannelFigures* watched = nullptr;
  if (!state_->watched.empty()) {
    auto found = state_->watched.find(
        unicode::canonicalKey(programme.channel ? *programme.channel : std::string_view()));
    if (found != state_->watched.end()) watched = &figures.watched[found->second];
    if (watched) ++watched->read;
  }
  std::optional<Instant> stop;
  if (programme.stop) stop = state_->parser.parse(*programme.stop);
  if (!stop) {
    ++figures.droppedStopNotATime;
    if (watched) ++watched->stopNotATime;
    return;
  }
  if (*stop <= state_->loadTime) {
    ++figures.droppedEnded;
    if (watched) ++watched->ended;
    return;
  }
  if (watched) ++watched->notEnded;

  ProgrammeList& list =
      state_->listFor(programme.channel ? *programme.channel : std::string_view());
  // The texts new to this programme are packed into its map: one allocation a programme.
  const bool startIsLastStop =
      programme.start && list.lastStopValue.isString() && *programme.start == list.lastStopText;
  const Value::MapEntry entries[] = {
      {textOf(programme.stop), Value()},
      {textOf(programme.title), Value()},
      {std::nullopt, shared(programme.channel, list.channelText, list.channelValue)},
      {textOf(programme.desc), Value()},
      startIsLastStop ? Value::MapEntry{std::nullopt, list.lastStopValue}
                      : Value::MapEntry{textOf(programme.start), Value()},
  };
  Value map = Value::mapPackingTexts(programmeMapKeys(), entries);
  list.lastStopText.assign(*programme.stop);
  list.lastStopValue = map.mapValueAt(0);
  list.maps.push_back(std::move(map));
  state_->heldBytes += kProgrammeCost + sizeOf(programme.stop) + sizeOf(programme.title) +
                       sizeOf(programme.desc) + (startIsLastStop ? 0 : sizeOf(programme.start));
}

uint64_t EpgListBuilder::heldBytes() const {
  return state_->heldBytes;
}

std::vector<GuideEntry> EpgListBuilder::finishEntries() {
  std::vector<GuideEntry> result;
  GuideLoadFigures& figures = state_->figures;
  for (std::string& key : state_->channelOrder) {
    auto list = state_->lists.find(key);
    if (list == state_->lists.end() || list->second.maps.empty()) continue;
    figures.programmesKept += list->second.maps.size();
    Value map = makeChannelMap(state_->channels[key], std::move(list->second.maps));
    state_->lists.erase(list);
    result.push_back({std::move(key), std::move(map)});
  }
  // What is left are the programmes of channels never declared.
  std::vector<std::pair<std::string, size_t>> undeclared;
  for (auto& [key, list] : state_->lists) {
    if (list.maps.empty()) continue;
    figures.droppedChannelNotDeclared += list.maps.size();
    undeclared.emplace_back(list.channelText, list.maps.size());
  }
  const size_t top = std::min(undeclared.size(), GuideLoadFigures::kTopUndeclared);
  std::partial_sort(undeclared.begin(), undeclared.begin() + static_cast<std::ptrdiff_t>(top),
                    undeclared.end(), [](const auto& a, const auto& b) {
                      return a.second != b.second ? a.second > b.second : a.first < b.first;
                    });
  undeclared.resize(top);
  figures.topUndeclared = std::move(undeclared);

  auto next = std::make_unique<State>();
  next->loadTime = state_->loadTime;
  next->figures = std::move(state_->figures);
  state_ = std::move(next);
  return result;
}

GuideLoadFigures EpgListBuilder::takeFigures() {
  GuideLoadFigures figures = std::move(state_->figures);
  state_->figures = GuideLoadFigures{};
  return figures;
}

std::vector<Value> EpgListBuilder::finish() {
  std::vector<Value> maps;
  for (GuideEntry& entry : finishEntries()) maps.push_back(std::move(entry.channel));
  return maps;
}

}  // namespace quillmoor::guide
