// SignInAdapter: the account sign-in component's app-delegate subscriber.
//
// At launch it restores the previous sign-in. Nothing persists in this application, so there is
// none to restore: after launch the user is signed out. A URL of its callback scheme
// ("quillmoor-sign-in:") is the answer to a sign-in it started; it takes such a URL (answers yes)
// and leaves every other URL to others (answers no).
//
// Thread safety: main thread only, like every app-delegate call.
#pragma once

#include <string_view>

#include "platform/uikit/app_events.h"

namespace quillmoor::services {

class SignInAdapter final : public uikit::AppEvents {
 public:
  static constexpr std::string_view kCallbackScheme = "quillmoor-sign-in";

  bool launched(uikit::AppLoop& app, const uikit::LaunchOptions& options) override;
  bool openedUrl(uikit::AppLoop& app, const Url& url, const uikit::OpenOptions& options) override;

  bool restored() const { return restored_; }
  bool signedIn() const { return signedIn_; }
  int callbacksTaken() const { return callbacksTaken_; }

 private:
  bool restored_ = false;
  bool signedIn_ = false;
  int callbacksTaken_ = 0;
};

}  // namespace quillmoor::services
