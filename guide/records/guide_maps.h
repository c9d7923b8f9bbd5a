// The string-keyed maps in which the guide is stored and handed to the script.
//
// Programme map: exactly "stop", "title", "channel", "desc", "start", each the Programme field of
// that name or null. Channel map: exactly "id", "display_name", "icon" (null when none) and
// "programmes" (the list of programme maps). Channel summary: "id", "display_name", "icon" (a text,
// "" when none) and "programmes". Maps of one kind share one key list.
//
// What the maps hold is what the document wrote, byte for byte; equal texts are held once where
// that saves memory: a programme's "stop" and "start" are shared with other programme maps of the
// same thread that hold the same bytes (Value::mapPackingTexts under programmeMapKeys()), and a
// channel map's "id" is its first programme's "channel" text when the bytes are equal.
#pragma once

#include <vector>

#include "guide/records/records.h"
#include "platform/foundation/value.h"

namespace quillmoor::guide {

const MapKeys& programmeMapKeys();
const MapKeys& channelSummaryKeys();

Value makeProgrammeMap(const Programme& programme);
Value makeChannelMap(const Channel& channel, std::vector<Value> programmeMaps);

// Text of a map entry, or null when the entry is missing or not a text.
const Value* textEntry(const Value& map, std::string_view key);

}  // namespace quillmoor::guide
