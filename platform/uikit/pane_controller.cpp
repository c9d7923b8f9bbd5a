/*
 * Makes an empty pane whenever the controller holds none, then keeps it.
 */
#include "platform/uikit/pane_controller.h"

namespace quillmoor::uikit {

const std::shared_ptr<Pane>& PaneController::pane() {
  if (!pane_) pane_ = Pane::make();
  return pane_;
}

}  // namespace quillmoor::uikit
