// PaneController: owns one pane, the content a window shows when the controller is its root.
//
// A plain controller makes an empty, see-through pane the first time its pane is asked for;
// setPane() gives it another one. Layouts (layout.h) make controllers with panes of their own.
//
// Thread safety: main thread only, like the panes.
#pragma once

#include <memory>

#include "platform/uikit/pane.h"

namespace quillmoor::uikit {

class PaneController {
 public:
  PaneController() = default;
  explicit PaneController(std::shared_ptr<Pane> pane) : pane_(std::move(pane)) {}
  virtual ~PaneController() = default;
  PaneController(const PaneController&) = delete;
  PaneController& operator=(const PaneController&) = delete;

  // Never null.
  const std::shared_ptr<Pane>& pane();
  void setPane(std::shared_ptr<Pane> pane) { pane_ = std::move(pane); }
  bool hasPane() const { return pane_ != nullptr; }

 private:
  std::shared_ptr<Pane> pane_;
};

}  // namespace quillmoor::uikit
