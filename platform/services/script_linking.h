// ScriptLinking: the script host's linking component. It passes the URLs the application opens,
// and the pages of the web-browsing activities it continues, to the script as opened links
// (the script's `links.subscribe`).
//
// Links go to every live script host that joined (attach(); the host factory attaches each host it
// makes). The list holds hosts weakly: a host that is released drops out, and no component keeps
// one alive.
//
//   openedUrl          passes the URL's absolute text; answers yes
//   continueActivity   web browsing with a page: passes the page URL's absolute text; any other
//                      activity: passes nothing. Answers yes; never calls the restore handler.
//
// Thread safety: the list takes its own lock; the calls come on the main thread, and the host
// carries each link to its script thread.
#pragma once

#include <memory>

#include "platform/scripthost/script_host.h"
#include "platform/uikit/app_events.h"

namespace quillmoor::services {

class ScriptLinking {
 public:
  static void attach(std::weak_ptr<scripthost::ScriptHost> host);

  static bool openedUrl(uikit::AppLoop& app, const Url& url, const uikit::OpenOptions& options);
  static bool continueActivity(uikit::AppLoop& app, const uikit::Activity& activity,
                               const uikit::RestoreHandler& restore);
};

}  // namespace quillmoor::services
