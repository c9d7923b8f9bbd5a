/*
 * Holds the interceptors weakly behind a mutex; live() turns the list into owning pointers, and
 * contains() searches that result.
 */
#include "platform/uikit/link_interceptor.h"

#include <algorithm>
#include <mutex>

namespace quillmoor::uikit {

namespace {

std::mutex gMutex;
std::vector<std::weak_ptr<LinkInterceptor>> gInterceptors;  // guarded by gMutex

}  // namespace

void LinkInterceptors::add(std::weak_ptr<LinkInterceptor> interceptor) {
  std::lock_guard lock(gMutex);
  // Expired entries are cleared only here, so the list does not keep growing as interceptors come
  // and go.
  std::erase_if(gInterceptors, [](const auto& weak) { return weak.expired(); });
  gInterceptors.push_back(std::move(interceptor));
}

// The result keeps its interceptors alive and is used without the lock, so one of them may call
// add() while it is being offered something.
std::vector<std::shared_ptr<LinkInterceptor>> LinkInterceptors::live() {
  std::lock_guard lock(gMutex);
  std::vector<std::shared_ptr<LinkInterceptor>> alive;
  for (const auto& weak : gInterceptors) {
    if (auto interceptor = weak.lock()) alive.push_back(std::move(interceptor));
  }
  return alive;
}

bool LinkInterceptors::contains(const LinkInterceptor* interceptor) {
  auto alive = live();
  return std::any_of(alive.begin(), alive.end(),
                     [interceptor](const auto& each) { return each.get() == interceptor; });
}

}  // namespace quillmoor::uikit
