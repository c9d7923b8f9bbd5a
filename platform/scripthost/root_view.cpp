/*
 * Asks the host to mount a component and turns the one reply into a final state, which it passes
 * to an observer.
 */
#include "platform/scripthost/root_view.h"

namespace quillmoor::scripthost {

std::shared_ptr<RootView> RootView::create(std::shared_ptr<ScriptHost> host,
                                           std::string componentName, Value initialProperties) {
  std::shared_ptr<RootView> view(new RootView(std::move(host), std::move(componentName)));
  // The view holds the host, so a strong reference in the host's pending callback could keep both
  // alive. With a weak one, a reply that comes after the view has gone is ignored.
  std::weak_ptr<RootView> weak = view;
  view->host_->mountRoot(view->componentName_, std::move(initialProperties), [weak](bool ran) {
    if (auto view = weak.lock()) view->settle(ran);
  });
  return view;
}

void RootView::onSettled(std::function<void(State)> observer) {
  if (state_ != State::kLoading) {
    if (observer) observer(state_);
    return;
  }
  // One observer is kept: a later call while loading replaces the earlier one.
  observer_ = std::move(observer);
}

void RootView::settle(bool ran) {
  // Set before the observer runs, so an observer that asks the view sees the final state.
  state_ = ran ? State::kMounted : State::kFailed;
  if (auto observer = std::move(observer_)) observer(state_);
}

}  // namespace quillmoor::scripthost
