// The hosted app-services client (analytics, push messaging, dynamic links) and its dynamic-links
// interceptor.
//
// AppServicesClient::configure() makes the process's one client with the default settings: every
// service on, under the name "default". It takes no argument and reports nothing; a second call
// keeps the client there is. On Linux the services send nothing anywhere.
//
// DynamicLinksInterceptor::shared() gives the one interceptor of the dynamic-links script module.
// Its first use makes it, with no initial link, and adds it to the watchers of opened links
// (platform/linking/opened_links.h), so that it sees every link the application is asked to open:
// each opened URL and each web-browsing activity's page. The first link it sees becomes its
// initial link.
//
// Thread safety: both may be used from any thread; each guards its state with its own lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/mutex.h"
#include "platform/linking/opened_links.h"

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

class DynamicLinksInterceptor final : public linking::LinkWatcher {
 public:
  static std::shared_ptr<DynamicLinksInterceptor> shared();

  std::optional<std::string> initialLink() const;

  void sawLink(const std::string& link) override;

 private:
  DynamicLinksInterceptor() = default;

  mutable Mutex mutex_;
  std::optional<std::string> initialLink_ GUARDED_BY(mutex_);
};

}  // namespace quillmoor::services
