#include "guide/loading/epg_list_builder.h"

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
  Value lastStopValue;
};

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
  std::vector<std::string> channelOrder;               // canonical ids, by first declaration
  std::unordered_map<std::string, Channel> channels;   // canonical id -> latest channel
  std::unordered_map<std::string, ProgrammeList> lists;  // canonical id -> kept programmes
  size_t kept = 0;
  // Programmes come in runs of one channel: the last channel text and its list skip the
  // normalisation and the hash lookup. Lists never move (unordered_map nodes are stable).
  std::string lastChannelText;
  ProgrammeList* lastList = nullptr;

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

void EpgListBuilder::addChannel(Channel channel) {
  std::string key = unicode::canonicalKey(channel.id);
  auto [it, inserted] = state_->channels.try_emplace(key);
  if (inserted) state_->channelOrder.push_back(key);
  it->second = std::move(channel);
}

void EpgListBuilder::addProgramme(const Programme& programme) {
  if (!programme.stop) return;
  std::optional<Instant> stop = state_->parser.parse(*programme.stop);
  if (!stop || *stop <= state_->loadTime) return;

  ProgrammeList& list = state_->listFor(programme.channel ? *programme.channel : std::string_view());
  Value channelValue = shared(programme.channel, list.channelText, list.channelValue);
  Value startValue = programme.start && list.lastStopValue.isString() &&
                             *programme.start == list.lastStopText
                         ? list.lastStopValue
                         : (programme.start ? Value::string(*programme.start) : Value());
  Value stopValue = shared(programme.stop, list.lastStopText, list.lastStopValue);
  Value title = programme.title ? Value::string(*programme.title) : Value();
  Value desc = programme.desc ? Value::string(*programme.desc) : Value();
  list.maps.push_back(Value::map(programmeMapKeys(), {std::move(stopValue), std::move(title),
                                                      std::move(channelValue), std::move(desc),
                                                      std::move(startValue)}));
  ++state_->kept;
}

std::vector<Value> EpgListBuilder::finish() {
  std::vector<Value> result;
  for (const std::string& key : state_->channelOrder) {
    auto list = state_->lists.find(key);
    if (list == state_->lists.end() || list->second.maps.empty()) continue;
    result.push_back(makeChannelMap(state_->channels[key], std::move(list->second.maps)));
  }
  Instant loadTime = state_->loadTime;
  state_ = std::make_unique<State>();
  state_->loadTime = loadTime;
  return result;
}

size_t EpgListBuilder::keptProgrammes() const { return state_->kept; }

}  // namespace quillmoor::guide
