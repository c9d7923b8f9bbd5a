/*
 * Makes XMLTV guides of nearly any size out of three short texts: a head, a unit to repeat and a
 * tail. bombBody() gets the three for a shape from partsOf(), works out how many units fill the
 * wanted size and passes them to repeatedBody(). Head, units and tail must join into one
 * well-formed document for any count from one up.
 */
#include "tests/support/bomb_body.h"

#include <algorithm>
#include <string>

namespace quillmoor::testing {

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
    "<channel id=\"a\"><display-name>A</display-name></channel>\n";
const std::string kOpen =
    "<programme start=\"20990101000000 +0000\" stop=\"20990101010000 +0000\" channel=\"a\">";
// Built from kOpen, so it must stay below it: these strings are initialized in the order they are
// written.
const std::string kProgramme =
    kOpen + "<title>Title</title><desc>A description of some length</desc></programme>\n";
constexpr uint64_t kTextUnit = 64 * 1024;

struct Parts {
  std::string head;
  std::string unit;
  std::string tail;
};

Parts partsOf(BombShape shape) {
  const std::string text(kTextUnit, 'x');
  const std::string end = "</programme>\n</tv>\n";
  switch (shape) {
    case BombShape::kDescription:
      return {kHead + kOpen + "<title>T</title><desc>", text, "</desc>" + end};
    case BombShape::kProgrammes:
      return {kHead, kProgramme, "</tv>\n"};
    case BombShape::kComment:
      return {kHead + kOpen + "<title>T</title><!--", text, "-->" + end};
    case BombShape::kAttributeValue:
      // Cuts the closing '>' off the start tag to make room for one more attribute. The tail then
      // closes the value and the tag.
      return {kHead + kOpen.substr(0, kOpen.size() - 1) + " x=\"", text,
              "\"><title>T</title>" + end};
    case BombShape::kProcessingInstruction:
      return {kHead + kOpen + "<title>T</title><?pi ", text, "?>" + end};
    case BombShape::kCdataSection:
      return {kHead + kOpen + "<title>T</title><![CDATA[", text, "]]>" + end};
  }
  return {};
}

}  // namespace

std::string_view bombName(BombShape shape) {
  switch (shape) {
    case BombShape::kDescription:
      return "description";
    case BombShape::kProgrammes:
      return "programmes";
    case BombShape::kComment:
      return "comment";
    case BombShape::kAttributeValue:
      return "attribute";
    case BombShape::kProcessingInstruction:
      return "pi";
    case BombShape::kCdataSection:
      return "cdata";
  }
  return "";
}

GeneratedBody bombBody(BombShape shape, uint64_t inflatedBytes) {
  Parts parts = partsOf(shape);
  // Rounds down, but to no less than one unit. For 1,000,000 bytes and a 65,536-byte unit that is
  // 15 units, or 983,040 bytes, with head and tail on top.
  const uint64_t count = std::max<uint64_t>(1, inflatedBytes / parts.unit.size());
  return repeatedBody(std::move(parts.head), std::move(parts.unit), count, std::move(parts.tail));
}

}  // namespace quillmoor::testing
