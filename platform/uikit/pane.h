// Pane: a rectangle of the interface, with an optional background colour, an optional caption (the
// text it shows) and child panes drawn over it in order.
//
// Panes form a tree: a parent owns its children; a child knows its parent without owning it.
// Appending a pane that already has a parent moves it.
//
// Thread safety: panes belong to the main thread; make, change and read them only there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/colour.h"
#include "platform/uikit/geometry.h"

namespace quillmoor::uikit {

class Pane : public std::enable_shared_from_this<Pane> {
 public:
  static std::shared_ptr<Pane> make(Rect frame = {});
  virtual ~Pane();
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  Rect frame() const { return frame_; }
  void setFrame(Rect frame) { frame_ = frame; }

  // None: the pane is see-through.
  const std::optional<Colour>& background() const { return background_; }
  void setBackground(Colour colour) { background_ = colour; }

  const std::string& caption() const { return caption_; }
  void setCaption(std::string caption) { caption_ = std::move(caption); }

  const std::vector<std::shared_ptr<Pane>>& children() const { return children_; }
  // Adds `child` on top of the others, taking it from its previous parent. REQUIRES: child is not
  // this pane or one of its ancestors.
  void append(std::shared_ptr<Pane> child);
  // Takes this pane out of its parent; nothing when it has none.
  void detach();
  Pane* parent() const { return parent_; }

 protected:
  explicit Pane(Rect frame) : frame_(frame) {}

 private:
  Rect frame_;
  std::optional<Colour> background_;
  std::string caption_;
  std::vector<std::shared_ptr<Pane>> children_;
  Pane* parent_ = nullptr;
};

}  // namespace quillmoor::uikit
