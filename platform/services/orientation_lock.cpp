/*
 * Keeps the mask in one atomic; set() stores unchecked, so callers run isValid() on outside
 * numbers first.
 */
#include "platform/services/orientation_lock.h"

#include <atomic>

namespace quillmoor::services {

namespace {
std::atomic<uikit::OrientationMask> gMask{OrientationLock::kStartMask};
}  // namespace

uikit::OrientationMask OrientationLock::mask() {
  return gMask.load();
}

void OrientationLock::set(uikit::OrientationMask mask) {
  gMask.store(mask);
}

bool OrientationLock::isValid(int64_t mask) {
  // 6 (2 and 4) passes; 7 fails on bit 1.
  return mask > 0 && (mask & ~static_cast<int64_t>(uikit::orientation::kAll)) == 0;
}

}  // namespace quillmoor::services
