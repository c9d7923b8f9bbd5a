/*
 * Holds two process-wide objects, the configured client and the link interceptor. The client
 * exists once configure() has run; the interceptor makes itself on first use and is then fed by
 * the opened-links road through sawLink().
 */
#include "platform/services/app_services.h"

namespace quillmoor::services {

namespace {

Mutex gClientMutex;
std::shared_ptr<const AppServicesClient> gClient GUARDED_BY(gClientMutex);

}  // namespace

void AppServicesClient::configure() {
  MutexLock lock(gClientMutex);
  // Uses plain `new` because make_shared cannot reach the private constructor.
  if (!gClient) gClient.reset(new AppServicesClient(Settings{}));
}

std::shared_ptr<const AppServicesClient> AppServicesClient::shared() {
  MutexLock lock(gClientMutex);
  return gClient;
}

std::shared_ptr<DynamicLinksInterceptor> DynamicLinksInterceptor::shared() {
  // Made once, on first use, by whichever thread gets here first.
  static const std::shared_ptr<DynamicLinksInterceptor> interceptor = [] {
    std::shared_ptr<DynamicLinksInterceptor> made(new DynamicLinksInterceptor());
    linking::OpenedLinks::addWatcher(made);
    return made;
  }();
  return interceptor;
}

std::optional<std::string> DynamicLinksInterceptor::initialLink() const {
  MutexLock lock(mutex_);
  return initialLink_;
}

void DynamicLinksInterceptor::sawLink(const std::string& link) {
  MutexLock lock(mutex_);
  // After links "a" and then "b", the initial link is still "a".
  if (!initialLink_) initialLink_ = link;
}

}  // namespace quillmoor::services
