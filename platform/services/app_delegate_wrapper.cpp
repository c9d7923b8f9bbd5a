/*
 * Walks the subscriber list for each delegate call and folds the answers into one. Launch collects
 * from the whole list, while the other three calls stop at the first subscriber that takes them,
 * so list order sets priority.
 */
#include "platform/services/app_delegate_wrapper.h"

namespace quillmoor::services {

AppDelegateWrapper::AppDelegateWrapper(ModuleProvider provider)
    : hostFactory_(std::move(provider.extraModules), std::move(provider.hostHandlers)),
      subscribers_(std::move(provider.subscribers)) {}

bool AppDelegateWrapper::launched(uikit::AppLoop& app, const uikit::LaunchOptions& options) {
  bool all = true;
  // The call stands left of `&&` so that a subscriber still runs after an earlier one answered
  // false. An empty list gives true.
  for (const auto& subscriber : subscribers_) all = subscriber->launched(app, options) && all;
  return all;
}

bool AppDelegateWrapper::openedUrl(uikit::AppLoop& app, const Url& url,
                                   const uikit::OpenOptions& options) {
  for (const auto& subscriber : subscribers_) {
    if (subscriber->openedUrl(app, url, options)) return true;
  }
  return false;
}

bool AppDelegateWrapper::continueActivity(uikit::AppLoop& app, const linking::Activity& activity,
                                          const uikit::RestoreHandler& restore) {
  for (const auto& subscriber : subscribers_) {
    if (subscriber->continueActivity(app, activity, restore)) return true;
  }
  return false;
}

std::optional<uikit::OrientationMask> AppDelegateWrapper::allowedOrientations(
    uikit::AppLoop& app, const uikit::AppWindow* window) {
  for (const auto& subscriber : subscribers_) {
    // Tests whether there is an answer, not its value, so a present mask of zero also ends the
    // search.
    if (auto answer = subscriber->allowedOrientations(app, window)) return answer;
  }
  return std::nullopt;
}

}  // namespace quillmoor::services
