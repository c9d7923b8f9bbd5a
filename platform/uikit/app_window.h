// AppWindow: a top-level pane that shows one root controller's pane, framed to fill it.
//
// At most one window is key (receives input) at a time: showing a window as key makes it visible
// and takes the key role from the window that had it. Windows are not kept alive by being key.
//
// Thread safety: main thread only.
#pragma once

#include <memory>

#include "platform/uikit/pane.h"
#include "platform/uikit/pane_controller.h"

namespace quillmoor::uikit {

class AppWindow : public Pane {
 public:
  static std::shared_ptr<AppWindow> make(Rect frame);
  ~AppWindow() override;

  const std::shared_ptr<PaneController>& rootController() const { return rootController_; }
  // The controller's pane replaces the previous root's pane as the window's content.
  void setRootController(std::shared_ptr<PaneController> controller);

  void showAsKey();
  bool isVisible() const { return visible_; }
  bool isKey() const;

 private:
  explicit AppWindow(Rect frame) : Pane(frame) {}

  std::shared_ptr<PaneController> rootController_;
  bool visible_ = false;
};

}  // namespace quillmoor::uikit
