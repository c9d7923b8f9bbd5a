/*
 * Links and unlinks panes, keeping a child's parent_ and its parent's children_ in step.
 */
#include "platform/uikit/pane.h"

#include <algorithm>
#include <cassert>

namespace quillmoor::uikit {

std::shared_ptr<Pane> Pane::make(Rect frame) {
  return std::shared_ptr<Pane>(new Pane(frame));
}

Pane::~Pane() {
  // A child may live on through another owner, so its plain parent pointer must not be left
  // pointing here.
  for (const auto& child : children_) child->parent_ = nullptr;
}

void Pane::append(std::shared_ptr<Pane> child) {
  if (!child) return;
  // Walks up to the root, since a loop of owning pointers would never be freed. With asserts off,
  // the call changes nothing.
  for (const Pane* ancestor = this; ancestor; ancestor = ancestor->parent_) {
    assert(ancestor != child.get() && "a pane cannot hold itself or an ancestor");
    if (ancestor == child.get()) return;
  }
  // Done for the same parent too: appending A to [A, B] gives [B, A].
  child->detach();
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void Pane::detach() {
  Pane* parent = parent_;
  if (!parent) return;
  parent_ = nullptr;
  auto& siblings = parent->children_;
  auto found =
      std::find_if(siblings.begin(), siblings.end(),
                   [this](const std::shared_ptr<Pane>& pane) { return pane.get() == this; });
  if (found != siblings.end()) {
    std::shared_ptr<Pane> keep =
        std::move(*found);  // this pane may be about to lose its last owner
    siblings.erase(found);
  }
}

}  // namespace quillmoor::uikit
