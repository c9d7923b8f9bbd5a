// OrientationMask: a set of interface orientations, one bit each.
//
//   2 portrait, 4 portrait upside down, 8 landscape right, 16 landscape left
//
// 30 is all four. A plain value; any thread.
#pragma once

#include <cstdint>

namespace quillmoor::uikit {

using OrientationMask = uint32_t;

namespace orientation {
inline constexpr OrientationMask kPortrait = 1u << 1;
inline constexpr OrientationMask kPortraitUpsideDown = 1u << 2;
inline constexpr OrientationMask kLandscapeRight = 1u << 3;
inline constexpr OrientationMask kLandscapeLeft = 1u << 4;
inline constexpr OrientationMask kAll =
    kPortrait | kPortraitUpsideDown | kLandscapeRight | kLandscapeLeft;
}  // namespace orientation

}  // namespace quillmoor::uikit
