// The keyed form of the records: their field names as keys, for any serializer that stores named
// fields. Channel writes "display_name", "icon" (only when set), "id"; Programme writes each of
// "stop", "title", "channel", "desc", "start" that is set, in that order.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guide/records/records.h"

namespace quillmoor::guide {

// A keyed container: named text fields in the order they were written.
using KeyedFields = std::vector<std::pair<std::string, std::string>>;

KeyedFields toKeyedForm(const Channel& channel);
KeyedFields toKeyedForm(const Programme& programme);

// Reading a Channel requires "display_name" and "id"; a missing one gives no value and, when
// `error` is given, says which key was missing. Keys that name no field are ignored.
std::optional<Channel> channelFromKeyedForm(const KeyedFields& fields,
                                            std::string* error = nullptr);
Programme programmeFromKeyedForm(const KeyedFields& fields);

}  // namespace quillmoor::guide
