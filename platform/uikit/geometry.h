// Rect: a place on the screen, in points, with the origin at the top left.
#pragma once

namespace quillmoor::uikit {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace quillmoor::uikit
