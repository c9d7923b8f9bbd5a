/*
 * Wraps a RootView in a pane and keeps an optional loading pane in step with it. The loading pane
 * is appended only while the root view says it shows a loading view, and is detached by the settle
 * notice or when another replaces it.
 */
#include "platform/services/script_root_pane.h"

namespace quillmoor::services {

std::shared_ptr<ScriptRootPane> ScriptRootPane::create(std::shared_ptr<scripthost::ScriptHost> host,
                                                       std::string componentName,
                                                       Value initialProperties) {
  std::shared_ptr<ScriptRootPane> pane(new ScriptRootPane());
  pane->rootView_ = scripthost::RootView::create(std::move(host), std::move(componentName),
                                                 std::move(initialProperties));
  // Captured weakly, since the pane owns the root view that is given the callback: a strong
  // capture held there would keep the pane alive through its own member.
  std::weak_ptr<ScriptRootPane> weak = pane;
  pane->rootView_->onSettled([weak](scripthost::RootView::State) {
    if (auto pane = weak.lock()) pane->settled();
  });
  return pane;
}

void ScriptRootPane::setLoadingPane(std::shared_ptr<uikit::Pane> pane) {
  if (loadingPane_) loadingPane_->detach();
  loadingPane_ = std::move(pane);
  if (!loadingPane_ || !rootView_->showsLoadingView()) return;
  loadingPane_->setFrame({0, 0, frame().width, frame().height});
  append(loadingPane_);
}

bool ScriptRootPane::showsLoadingPane() const {
  return loadingPane_ && loadingPane_->parent() == this;
}

void ScriptRootPane::settled() {
  if (loadingPane_) loadingPane_->detach();
}

}  // namespace quillmoor::services
