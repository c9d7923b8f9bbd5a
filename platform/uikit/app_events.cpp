/*
 * Supplies constant answers that ignore their arguments, so a subclass can override the one call
 * it cares about and inherit the rest.
 */
#include "platform/uikit/app_events.h"

namespace quillmoor::uikit {

bool AppEvents::launched(AppLoop&, const LaunchOptions&) {
  return true;
}

bool AppEvents::openedUrl(AppLoop&, const Url&, const OpenOptions&) {
  return false;
}

bool AppEvents::continueActivity(AppLoop&, const linking::Activity&, const RestoreHandler&) {
  return false;
}

std::optional<OrientationMask> AppEvents::allowedOrientations(AppLoop&, const AppWindow*) {
  return std::nullopt;
}

}  // namespace quillmoor::uikit
