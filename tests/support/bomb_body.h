// Guides that compress to almost nothing and inflate to far more than any budget: valid XMLTV,
// a head, one unit repeated, a tail. A megabyte of them compresses to about a kilobyte of gzip,
// so a test can make one of any size from a few lines and the repository holds none.
#pragma once

#include <cstdint>
#include <string_view>

#include "tests/support/generated_body.h"

namespace quillmoor::testing {

enum class BombShape {
  kDescription,            // one programme whose `desc` is one long text
  kProgrammes,             // programmes of one channel, still to come, one after the other
  kComment,                // one long comment inside a programme
  kAttributeValue,         // one long attribute value in a programme's start tag
  kProcessingInstruction,  // one long processing instruction inside a programme
  kCdataSection,           // one long CDATA section in a programme, outside any kept text
};

inline constexpr BombShape kAllBombShapes[] = {
    BombShape::kDescription,
    BombShape::kProgrammes,
    BombShape::kComment,
    BombShape::kAttributeValue,
    BombShape::kProcessingInstruction,
    BombShape::kCdataSection,
};

// "description", "programmes", "comment", "attribute", "pi", "cdata".
std::string_view bombName(BombShape shape);

// The plain document: its head (one channel "a"), about `inflatedBytes` of the repeated unit (the
// long token's content, or whole programmes), then its tail. Every programme stops in 2099.
GeneratedBody bombBody(BombShape shape, uint64_t inflatedBytes);

}  // namespace quillmoor::testing
