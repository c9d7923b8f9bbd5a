#include "guide/records/guide_maps.h"

namespace quillmoor::guide {

namespace {

Value optionalText(const std::optional<std::string>& text) {
  return text ? Value::string(*text) : Value();
}

std::optional<std::string_view> textOf(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

const MapKeys& channelMapKeys() {
  static const MapKeys keys{"id", "display_name", "icon", "programmes"};
  return keys;
}

}  // namespace

const MapKeys& programmeMapKeys() {
  // A guide's times recur across its channels (every programme that ends at 20:00 in one zone
  // spelling writes the same text), so the maps share them rather than each keep a copy.
  static const MapKeys keys({"stop", "title", "channel", "desc", "start"}, {"stop", "start"});
  return keys;
}

const MapKeys& channelSummaryKeys() {
  return channelMapKeys();
}

Value makeProgrammeMap(const Programme& p) {
  const Value::MapEntry entries[] = {{textOf(p.stop), Value()},
                                     {textOf(p.title), Value()},
                                     {textOf(p.channel), Value()},
                                     {textOf(p.desc), Value()},
                                     {textOf(p.start), Value()}};
  return Value::mapPackingTexts(programmeMapKeys(), entries);
}

Value makeChannelMap(const Channel& channel, std::vector<Value> programmeMaps) {
  // Programmes name their channel by its id, and usually with the same bytes: then the channel's
  // id is the text they hold. Another spelling (canonically equal) keeps its own.
  Value id;
  if (!programmeMaps.empty()) {
    const Value* named = textEntry(programmeMaps.front(), "channel");
    if (named && named->asString() == channel.id) id = *named;
  }
  if (!id.isString()) id = Value::string(channel.id);
  return Value::map(channelMapKeys(),
                    {std::move(id), Value::string(channel.display_name), optionalText(channel.icon),
                     Value::list(std::move(programmeMaps))});
}

const Value* textEntry(const Value& map, std::string_view key) {
  const Value* v = map.find(key);
  return v && v->isString() ? v : nullptr;
}

}  // namespace quillmoor::guide
