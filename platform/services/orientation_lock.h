// OrientationLock: the one process-wide mask of interface orientations the application allows.
//
// It starts at 30 (all four orientations, see platform/uikit/orientation.h). The launch may narrow
// it; the script changes it through the lock's script module "OrientationLock":
//
//   OrientationLock.setAllowedOrientations(mask) -> Promise<number>   the mask now in force
//   OrientationLock.allowedOrientations()        -> Promise<number>
//
// A mask the script gives must hold at least one of 2, 4, 8, 16 and no other bit; any other number
// leaves the lock as it was and rejects the promise with code "E_ORIENTATION_MASK".
//
// Thread safety: any thread may read and set the mask (one atomic value).
#pragma once

#include <cstdint>

#include "platform/uikit/orientation.h"

namespace quillmoor::services {

class OrientationLock {
 public:
  static constexpr uikit::OrientationMask kStartMask = uikit::orientation::kAll;

  static uikit::OrientationMask mask();
  static void set(uikit::OrientationMask mask);
  // A mask the lock can hold: a non-empty set of the four orientation bits.
  static bool isValid(int64_t mask);
};

}  // namespace quillmoor::services
