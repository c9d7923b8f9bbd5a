/*
 * Converts records to named text fields and back, leaving unset optional fields out on writing so
 * that their absence reads back as unset.
 */
#include "guide/records/keyed_form.h"

namespace quillmoor::guide {

namespace {

// Scans in order and returns a copy of the first match, so with a duplicated key the earlier value
// wins.
std::optional<std::string> field(const KeyedFields& fields, std::string_view key) {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return std::nullopt;
}

void writeIfSet(KeyedFields& out, const char* key, const std::optional<std::string>& value) {
  if (value) out.emplace_back(key, *value);
}

}  // namespace

KeyedFields toKeyedForm(const Channel& channel) {
  KeyedFields out;
  out.emplace_back("display_name", channel.display_name);
  writeIfSet(out, "icon", channel.icon);
  out.emplace_back("id", channel.id);
  return out;
}

KeyedFields toKeyedForm(const Programme& p) {
  KeyedFields out;
  writeIfSet(out, "stop", p.stop);
  writeIfSet(out, "title", p.title);
  writeIfSet(out, "channel", p.channel);
  writeIfSet(out, "desc", p.desc);
  writeIfSet(out, "start", p.start);
  return out;
}

std::optional<Channel> channelFromKeyedForm(const KeyedFields& fields, std::string* error) {
  Channel channel;
  // Only presence is checked, so an empty text passes. When both keys are missing, the error names
  // "display_name", the first one tried.
  for (const char* required : {"display_name", "id"}) {
    if (!field(fields, required)) {
      if (error) *error = std::string("No value for key \"") + required + "\"";
      return std::nullopt;
    }
  }
  channel.display_name = *field(fields, "display_name");
  channel.icon = field(fields, "icon");
  channel.id = *field(fields, "id");
  return channel;
}

// Cannot reject its input: each missing key just leaves that field unset, and no fields at all
// give an empty Programme.
Programme programmeFromKeyedForm(const KeyedFields& fields) {
  return Programme{field(fields, "stop"), field(fields, "title"), field(fields, "channel"),
                   field(fields, "desc"), field(fields, "start")};
}

}  // namespace quillmoor::guide
