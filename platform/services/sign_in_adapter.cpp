/*
 * Marks the restore as done with the user signed out, and claims only URLs whose scheme equals
 * kCallbackScheme, counting each one it takes.
 */
#include "platform/services/sign_in_adapter.h"

namespace quillmoor::services {

bool SignInAdapter::launched(uikit::AppLoop&, const uikit::LaunchOptions&) {
  restored_ = true;
  signedIn_ = false;  // no stored account to restore
  return true;
}

bool SignInAdapter::openedUrl(uikit::AppLoop&, const Url& url, const uikit::OpenOptions&) {
  if (url.scheme() != kCallbackScheme) return false;
  ++callbacksTaken_;
  return true;
}

}  // namespace quillmoor::services
