/*
 * Passes opened URLs and web-browsing pages to every attached script host that is still alive.
 * Hosts are held weakly, so attaching one does not prolong its life.
 */
#include "platform/services/script_linking.h"

#include <mutex>
#include <string>
#include <vector>

namespace quillmoor::services {

namespace {

std::mutex gMutex;
std::vector<std::weak_ptr<scripthost::ScriptHost>> gHosts;  // guarded by gMutex

void passToScripts(const std::string& link) {
  std::vector<std::shared_ptr<scripthost::ScriptHost>> hosts;
  {
    std::lock_guard lock(gMutex);
    // Drops dead hosts on each link, so the list does not keep growing.
    std::erase_if(gHosts, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : gHosts) {
      if (auto host = weak.lock()) hosts.push_back(std::move(host));
    }
  }
  // Runs with the mutex released, so attach() is not blocked meanwhile; the strong pointers keep
  // each host alive through its call.
  for (const auto& host : hosts) host->openLink(link);
}

}  // namespace

void ScriptLinking::attach(std::weak_ptr<scripthost::ScriptHost> host) {
  std::lock_guard lock(gMutex);
  // Duplicates are not filtered: a host attached twice gets each link twice.
  gHosts.push_back(std::move(host));
}

bool ScriptLinking::openedUrl(uikit::AppLoop&, const Url& url, const uikit::OpenOptions&) {
  passToScripts(url.absoluteText());
  return true;
}

bool ScriptLinking::continueActivity(uikit::AppLoop&, const uikit::Activity& activity,
                                     const uikit::RestoreHandler&) {
  if (activity.isWebBrowsing() && activity.webPage) passToScripts(activity.webPage->absoluteText());
  return true;
}

}  // namespace quillmoor::services
