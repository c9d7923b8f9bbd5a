/*
 * Turns opened URLs and web-browsing activities into link text and hands it to the registered
 * listeners. Both entry points end in pass(), which copies the live listeners out of one
 * process-wide registry under its mutex, then calls them unlocked. Adding takes the same mutex,
 * and a listener must be added before a link passes to get it.
 */
#include "platform/linking/opened_links.h"

#include <vector>

#include "platform/base/mutex.h"

namespace quillmoor::linking {

namespace {

template <typename T>
void addTo(std::vector<std::weak_ptr<T>>& list, std::weak_ptr<T> item) {
  // Expired entries are swept out only here, so a list shrinks on the next add, not when a link
  // passes.
  std::erase_if(list, [](const auto& weak) { return weak.expired(); });
  // Duplicates are kept: an item added twice gets each link twice.
  list.push_back(std::move(item));
}

template <typename T>
std::vector<std::shared_ptr<T>> liveIn(const std::vector<std::weak_ptr<T>>& list) {
  std::vector<std::shared_ptr<T>> alive;
  for (const auto& weak : list) {
    if (auto item = weak.lock()) alive.push_back(std::move(item));
  }
  return alive;
}

struct Road {
  Mutex mutex;
  std::vector<std::weak_ptr<LinkWatcher>> watchers GUARDED_BY(mutex);
  std::vector<std::weak_ptr<LinkReceiver>> receivers GUARDED_BY(mutex);
};

Road& road() {
  static Road* const made = new Road();  // never destroyed: links may pass during exit
  return *made;
}

void pass(const std::string& link) {
  std::vector<std::shared_ptr<LinkWatcher>> watchers;
  std::vector<std::shared_ptr<LinkReceiver>> receivers;
  {
    // The strong references taken here keep each listener alive until pass() returns, even if its
    // owner drops it meanwhile. A listener may add others from its call; those first get the next
    // link.
    MutexLock lock(road().mutex);
    watchers = liveIn(road().watchers);
    receivers = liveIn(road().receivers);
  }
  for (const auto& watcher : watchers) watcher->sawLink(link);
  for (const auto& receiver : receivers) receiver->openLink(link);
}

}  // namespace

std::optional<std::string> OpenedLinks::linkOf(const Activity& activity) {
  if (!activity.isWebBrowsing() || !activity.webPage) return std::nullopt;
  return activity.webPage->absoluteText();
}

bool OpenedLinks::openUrl(const Url& url) {
  pass(url.absoluteText());
  return true;
}

bool OpenedLinks::continueActivity(const Activity& activity) {
  if (std::optional<std::string> link = linkOf(activity)) pass(*link);
  return true;
}

void OpenedLinks::addWatcher(std::weak_ptr<LinkWatcher> watcher) {
  MutexLock lock(road().mutex);
  addTo(road().watchers, std::move(watcher));
}

void OpenedLinks::addReceiver(std::weak_ptr<LinkReceiver> receiver) {
  MutexLock lock(road().mutex);
  addTo(road().receivers, std::move(receiver));
}

}  // namespace quillmoor::linking
