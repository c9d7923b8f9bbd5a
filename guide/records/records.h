// The guide's records: one Channel per `channel` element, one Programme per `programme` element of
// an XMLTV document, and OrloChannel, the fields of a channel summary. Plain values: copied on
// assignment, sharing nothing; texts are kept exactly as the document wrote them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace quillmoor::guide {

struct Channel {
  std::string display_name;         // text of the `display-name` child
  std::optional<std::string> icon;  // `src` of the `icon` child
  std::string id;                   // `id` attribute

  bool operator==(const Channel&) const = default;
};

struct Programme {
  std::optional<std::string> stop;     // `stop` attribute (guide time text)
  std::optional<std::string> title;    // text of the `title` child
  std::optional<std::string> channel;  // `channel` attribute: the id of its channel
  std::optional<std::string> desc;     // text of the `desc` child
  std::optional<std::string> start;    // `start` attribute (guide time text)

  bool operator==(const Programme&) const = default;
};

struct OrloChannel {
  std::string id;
  std::string display_name;
  std::vector<Value> programmes;
  std::string icon;  // never absent: a channel without icon has ""
};

}  // namespace quillmoor::guide
