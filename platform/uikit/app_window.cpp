/*
 * Shows one controller's pane as its content and tracks the key window in a single weak pointer,
 * so moving the key role is one assignment that leaves the former window visible.
 */
#include "platform/uikit/app_window.h"

namespace quillmoor::uikit {

namespace {
std::weak_ptr<AppWindow> gKeyWindow;  // main thread only
}  // namespace

std::shared_ptr<AppWindow> AppWindow::make(Rect frame) {
  return std::shared_ptr<AppWindow>(new AppWindow(frame));
}

AppWindow::~AppWindow() = default;

void AppWindow::setRootController(std::shared_ptr<PaneController> controller) {
  if (rootController_ && rootController_->hasPane()) rootController_->pane()->detach();
  rootController_ = std::move(controller);
  // A null controller leaves the window empty, as the old pane is already detached.
  if (!rootController_) return;
  const std::shared_ptr<Pane>& content = rootController_->pane();
  content->setFrame({0, 0, frame().width, frame().height});
  append(content);
}

void AppWindow::showAsKey() {
  visible_ = true;
  gKeyWindow = std::static_pointer_cast<AppWindow>(shared_from_this());
}

bool AppWindow::isKey() const {
  return gKeyWindow.lock().get() == this;
}

}  // namespace quillmoor::uikit
