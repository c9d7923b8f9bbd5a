// AppEvents: the calls the application loop makes to the application's delegate.
//
// Every call comes on the main thread (see app_loop.h). A delegate overrides the calls it answers;
// the defaults below are what the loop takes when a delegate does not answer.
//
// LaunchOptions: a map. On Linux it holds "arguments", the list of texts that followed the
// launcher's own options on the command line.
// OpenOptions: a map. On Linux it holds "source": "command line" or "standard input".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/net/url.h"
#include "platform/foundation/value.h"
#include "platform/linking/activity.h"
#include "platform/uikit/orientation.h"
#include "platform/uikit/pane_controller.h"

namespace quillmoor::uikit {

class AppLoop;
class AppWindow;

using LaunchOptions = Value;
using OpenOptions = Value;
// Given the controllers that take part in continuing an activity. Optional to call.
using RestoreHandler = std::function<void(std::vector<std::shared_ptr<PaneController>>)>;

class AppEvents {
 public:
  virtual ~AppEvents() = default;

  // The launch is over; answers whether the application can go on. Default: yes.
  virtual bool launched(AppLoop& app, const LaunchOptions& options);
  // The user opened `url` with this application; answers whether it was handled. Default: no.
  virtual bool openedUrl(AppLoop& app, const Url& url, const OpenOptions& options);
  // Answers whether the activity was continued. Default: no.
  virtual bool continueActivity(AppLoop& app, const linking::Activity& activity,
                                const RestoreHandler& restore);
  // The orientations `window` (null: any window) may take. Default: no answer, and the loop
  // allows all four.
  virtual std::optional<OrientationMask> allowedOrientations(AppLoop& app, const AppWindow* window);
};

}  // namespace quillmoor::uikit
