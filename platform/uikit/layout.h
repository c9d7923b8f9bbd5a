// Layout: a resource that describes controllers and their panes, and names the one to start with.
// The application's launch screen is the layout "LaunchScreen" (file LaunchScreen.layout).
//
// The file is text, one item a line, nested by indentation of two spaces a level; '#' starts a
// comment line:
//
//   initial launch                        the controller makeInitialController() makes
//   controller launch                     a controller, by name; its one pane is indented below
//     pane background=19,19,31,1          a pane: frame=X,Y,W,H  background=R,G,B,A
//       pane frame=0,380,390,40 caption="quillmoor"               caption="TEXT" (\" and \\ escape)
//
// Colour components are kept as written (see colour.h).
//
// Thread safety: a Layout is immutable; any thread may read it. The controllers and panes it makes
// belong to the main thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/app_resources.h"
#include "platform/uikit/pane_controller.h"

namespace quillmoor::uikit {

class Layout {
 public:
  // The layout `name` (file name.layout) of `resources`; none, with `error` set, when the file is
  // missing or cannot be read.
  static std::optional<Layout> load(std::string_view name, const AppResources& resources,
                                    std::string& error);
  static std::optional<Layout> parse(std::string_view text, std::string& error);

  // A new controller with new panes; null when the layout names no initial controller.
  std::shared_ptr<PaneController> makeInitialController() const;
  // A new controller `name`; null when the layout has none of that name.
  std::shared_ptr<PaneController> makeController(std::string_view name) const;

  struct PaneDescription {
    std::optional<Rect> frame;
    std::optional<Colour> background;
    std::string caption;
    std::vector<PaneDescription> children;
  };

 private:
  std::string initial_;
  std::map<std::string, PaneDescription, std::less<>> controllers_;
};

}  // namespace quillmoor::uikit
