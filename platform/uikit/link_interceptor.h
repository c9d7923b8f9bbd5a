// LinkInterceptor: a component offered every URL the application opens and every activity it
// continues, before the delegate is asked. It looks; it does not answer, and the delegate is asked
// whatever it does.
//
// Interceptors join a process-wide list; the list holds them weakly, so one that is released
// drops out by itself.
//
// Thread safety: the list takes its own lock, so any thread may add. The offers are made on the
// main thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/uikit/activity.h"

namespace quillmoor::uikit {

class LinkInterceptor {
 public:
  virtual ~LinkInterceptor() = default;
  virtual void offeredUrl(const Url& url, const Value& options) = 0;
  virtual void offeredActivity(const Activity& activity) = 0;
};

class LinkInterceptors {
 public:
  static void add(std::weak_ptr<LinkInterceptor> interceptor);
  // The interceptors still alive, in the order they joined.
  static std::vector<std::shared_ptr<LinkInterceptor>> live();
  static bool contains(const LinkInterceptor* interceptor);
};

}  // namespace quillmoor::uikit
