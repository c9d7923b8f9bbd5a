#include "guide/records/guide_maps.h"

namespace quillmoor::guide {

namespace {

Value optionalText(const std::optional<std::string>& text) {
  return text ? Value::string(*text) : Value();
}

}  // namespace

const MapKeys& programmeMapKeys() {
  static const MapKeys keys{"stop", "title", "channel", "desc", "start"};
  return keys;
}

const MapKeys& channelMapKeys() {
  static const MapKeys keys{"id", "display_name", "icon", "programmes"};
  return keys;
}

const MapKeys& channelSummaryKeys() { return channelMapKeys(); }

Value makeProgrammeMap(const Programme& p) {
  return Value::map(programmeMapKeys(),
                    {optionalText(p.stop), optionalText(p.title), optionalText(p.channel),
                     optionalText(p.desc), optionalText(p.start)});
}

Value makeChannelMap(const Channel& channel, std::vector<Value> programmeMaps) {
  return Value::map(channelMapKeys(),
                    {Value::string(channel.id), Value::string(channel.display_name),
                     optionalText(channel.icon), Value::list(std::move(programmeMaps))});
}

Value makeChannelSummary(const OrloChannel& s) {
  return Value::map(channelSummaryKeys(),
                    {Value::string(s.id), Value::string(s.display_name), Value::string(s.icon),
                     Value::list(std::span<const Value>(s.programmes))});
}

const Value* textEntry(const Value& map, std::string_view key) {
  const Value* v = map.find(key);
  return v && v->isString() ? v : nullptr;
}

}  // namespace quillmoor::guide
