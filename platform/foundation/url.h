// URL made from a text. Like the platform's own rule for a URL from a string: the text must be
// non-empty and made only of characters a URL may hold (RFC 3986: unreserved, reserved and
// well-formed %-escapes); nothing is escaped on the caller's behalf. A text without a scheme is
// still a URL (a relative one); a transfer then refuses it as unsupported.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

class Url {
 public:
  // No value when text is not a valid URL.
  static std::optional<Url> fromText(std::string_view text);

  const std::string& absoluteText() const { return text_; }
  // The scheme in lower case ("http"), or empty for a relative URL.
  const std::string& scheme() const { return scheme_; }

 private:
  std::string text_;
  std::string scheme_;
};

}  // namespace quillmoor
