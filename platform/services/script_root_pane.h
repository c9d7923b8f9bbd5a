// ScriptRootPane: the pane in which the script host mounts a root component of the script.
//
// Made for a host with a component name and initial properties, it asks the host to run that
// component once the bundle has run (platform/scripthost/root_view.h). Until then it shows its
// loading pane, if it was given one, as a child framed to fill it; when the component has run, or
// mounting failed, the loading pane is taken away. The pane holds the host: the host lives as long
// as the pane.
//
// Thread safety: main thread only; the host's notice arrives on the main-thread executor it was
// given.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/scripthost/root_view.h"
#include "platform/uikit/pane.h"

namespace quillmoor::services {

class ScriptRootPane final : public uikit::Pane {
 public:
  static std::shared_ptr<ScriptRootPane> create(std::shared_ptr<scripthost::ScriptHost> host,
                                                std::string componentName, Value initialProperties);

  // Shown while the component has not run yet; replaces an earlier loading pane.
  void setLoadingPane(std::shared_ptr<uikit::Pane> pane);
  const std::shared_ptr<uikit::Pane>& loadingPane() const { return loadingPane_; }
  bool showsLoadingPane() const;

  scripthost::RootView::State state() const { return rootView_->state(); }
  const std::shared_ptr<scripthost::RootView>& rootView() const { return rootView_; }

 private:
  ScriptRootPane() : Pane(uikit::Rect{}) {}
  void settled();

  std::shared_ptr<scripthost::RootView> rootView_;
  std::shared_ptr<uikit::Pane> loadingPane_;
};

}  // namespace quillmoor::services
