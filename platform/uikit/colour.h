// Colour: red, green, blue and alpha components, kept exactly as given.
//
// Nothing is scaled or clamped: a colour made from 19.0, 19.0, 31.0, 1.0 holds those four numbers.
// Whoever draws decides how to read components outside 0..1. A plain value; any thread.
#pragma once

namespace quillmoor::uikit {

struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static Colour fromComponents(double red, double green, double blue, double alpha) {
    return Colour{red, green, blue, alpha};
  }

  friend bool operator==(const Colour&, const Colour&) = default;
};

}  // namespace quillmoor::uikit
