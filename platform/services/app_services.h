// The hosted app-services client (analytics, push messaging, dynamic links) and its dynamic-links
// interceptor.
//
// AppServicesClient::configure() makes the process's one client with the default settings: every
// service on, under the name "default". It takes no argument and reports nothing; a second call
// keeps the client there is. On Linux the services send nothing anywhere.
//
// DynamicLinksInterceptor::shared() gives the one interceptor of the dynamic-links script module.
// Its first use makes it, with no initial link, and adds it to the link interceptors
// (platform/uikit/link_interceptor.h), so that it is offered every URL the application opens and
// every activity it continues. The first link it is offered (a URL, or a web-browsing activity's
// page) becomes its initial link.
//
// Thread safety: both may be used from any thread; each guards its state with its own lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/uikit/link_interceptor.h"

namespace quillmoor::services {

class AppServicesClient {
 public:
  struct Settings {
    std::string name = "default";
    bool analytics = true;
    bool messaging = true;
    bool dynamicLinks = true;
  };

  static void configure();
  // The configured client, or null before configure().
  static std::shared_ptr<const AppServicesClient> shared();

  const Settings& settings() const { return settings_; }

 private:
  explicit AppServicesClient(Settings settings) : settings_(std::move(settings)) {}
  Settings settings_;
};

class DynamicLinksInterceptor final : public uikit::LinkInterceptor {
 public:
  static std::shared_ptr<DynamicLinksInterceptor> shared();

  std::optional<std::string> initialLink() const;

  void offeredUrl(const Url& url, const Value& options) override;
  void offeredActivity(const uikit::Activity& activity) override;

 private:
  DynamicLinksInterceptor() = default;
  void offer(const std::string& link);

  mutable std::mutex mutex_;
  std::optional<std::string> initialLink_;  // GUARDED_BY(mutex_)
};

}  // namespace quillmoor::services
