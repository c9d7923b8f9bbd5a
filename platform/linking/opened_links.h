// OpenedLinks: the one road of the links the application is asked to open. Every opened URL and
// every continued activity goes through here, from the application shell to the scripts:
//
//   the shell (AppDelegate)      openUrl(url), continueActivity(activity)
//   the rule                     linkOf(): a URL's absolute text; a web-browsing activity's page
//                                as absolute text; no link for any other activity
//   watchers (LinkWatcher)       see each link first; they look and do not answer (the
//                                app-services client's dynamic-links interceptor)
//   receivers (LinkReceiver)     then get each link (each script host the host factory made,
//                                which hands it to its script's links.subscribe listeners)
//
// Both answers are yes, whatever became of the link: the application handled the request. The
// lists hold watchers and receivers weakly, so one that is released drops out by itself; links
// that arrive while no receiver is there are not kept (a script host keeps the links its script is
// not yet listening for).
//
// Thread safety: any thread may add, open and continue. The lists take their own lock, which is
// not held while a watcher or receiver is called; a link reaches the watchers and receivers on the
// calling thread, in the order they were added.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/net/url.h"
#include "platform/linking/activity.h"

namespace quillmoor::linking {

class LinkWatcher {
 public:
  virtual ~LinkWatcher() = default;
  virtual void sawLink(const std::string& link) = 0;
};

class LinkReceiver {
 public:
  virtual ~LinkReceiver() = default;
  virtual void openLink(std::string link) = 0;
};

class OpenedLinks {
 public:
  // The link an activity carries, or none.
  static std::optional<std::string> linkOf(const Activity& activity);

  static bool openUrl(const Url& url);
  static bool continueActivity(const Activity& activity);

  static void addWatcher(std::weak_ptr<LinkWatcher> watcher);
  static void addReceiver(std::weak_ptr<LinkReceiver> receiver);
};

}  // namespace quillmoor::linking
