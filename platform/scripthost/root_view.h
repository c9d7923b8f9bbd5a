// RootView: one root component of the script, mounted once the bundle has run.
//
// The application shell makes a RootView for its window and shows its loading view while the view
// is loading. The view holds the host: the host lives as long as the view (and any other holder).
// Drawing (background colour, the loading view itself) belongs to the window layer above; this
// type answers what to show: the loading view until the component ran, then the script's content,
// or nothing when mounting failed.
//
// Thread safety: made and used on the host's main-thread executor; state changes arrive there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/scripthost/script_host.h"

namespace quillmoor::scripthost {

class RootView {
 public:
  enum class State { kLoading, kMounted, kFailed };

  // Asks `host` to run the component `componentName` with `initialProperties` (a map; anything
  // else is taken as an empty map) once the bundle has run.
  static std::shared_ptr<RootView> create(std::shared_ptr<ScriptHost> host,
                                          std::string componentName, Value initialProperties);

  State state() const { return state_; }
  bool showsLoadingView() const { return state_ == State::kLoading; }
  const std::string& componentName() const { return componentName_; }
  const std::shared_ptr<ScriptHost>& host() const { return host_; }

  // Called once, on the main thread, when the state leaves kLoading; at once (synchronously) when
  // it already has.
  void onSettled(std::function<void(State)> observer);

 private:
  RootView(std::shared_ptr<ScriptHost> host, std::string componentName)
      : host_(std::move(host)), componentName_(std::move(componentName)) {}
  void settle(bool ran);

  std::shared_ptr<ScriptHost> host_;
  std::string componentName_;
  State state_ = State::kLoading;
  std::function<void(State)> observer_;
};

}  // namespace quillmoor::scripthost
