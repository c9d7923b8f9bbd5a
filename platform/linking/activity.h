// Activity: something the user was doing elsewhere that the application is asked to continue, with
// a type and, for web browsing, the page's URL. A web-browsing activity is the one kind that
// carries an opened link (opened_links.h).
//
// A plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/url.h"

namespace quillmoor::linking {

// The type of an activity that is a web page being looked at.
inline constexpr std::string_view kWebBrowsingActivity = "quillmoor.activity.web-browsing";

struct Activity {
  std::string type;
  std::optional<Url> webPage;

  bool isWebBrowsing() const { return type == kWebBrowsingActivity; }
};

}  // namespace quillmoor::linking
