// A generated guide read back with expat, independently of the guide engine's own reader.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmoor::bench::testing {

struct ParsedChannel {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  bool operator==(const ParsedChannel&) const = default;
};

struct ParsedProgramme {
  std::string channel;
  std::string start;
  std::string stop;
  std::string title;
  std::optional<std::string> desc;
  bool operator==(const ParsedProgramme&) const = default;
};

struct ParsedGuide {
  std::vector<ParsedChannel> channels;
  std::vector<ParsedProgramme> programmes;
  std::string order;  // 'c' per channel element, 'p' per programme element, in document order
  std::string error;  // expat's message and position when the document is not well-formed
};

ParsedGuide parseGuide(const std::string& document);

}  // namespace quillmoor::bench::testing
