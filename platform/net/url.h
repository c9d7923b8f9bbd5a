// URL made from a text. Like the platform's own rule for a URL from a string: the text must be
// non-empty and made only of characters a URL may hold (RFC 3986: unreserved, reserved and
// well-formed %-escapes); nothing is escaped on the caller's behalf. A text without a scheme is
// still a URL (a relative one); a transfer then refuses it as unsupported.
//
// Also the text of a URL as it may be shown to a person (its secrets hidden), and the two
// directions between a local path and its file URL, so that every place that names a
// file by URL escapes (and reads back) the same way.
//
// A Url is an immutable value and the functions are pure: any thread. Failure is an empty optional,
// never an exception.
#pragma once

#include <filesystem>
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

// The file URL ("file:///...") of an absolute path, with every byte outside RFC 3986's unreserved
// set, '/', ':', '@' and the sub-delimiters %-escaped. The result is always a valid Url.
std::string fileUrlFromPath(const std::filesystem::path& path);

// The local path a "file://" URL names ("file:///a%20b" and "file://localhost/a%20b": "/a b"),
// its %-escapes decoded; a '%' not followed by two hex digits stays as it is. None when the text
// does not start with "file://" or names a file on another host ("file://host/x").
std::optional<std::string> pathFromFileUrl(std::string_view text);

// `text` (a URL, or what was typed as one) as it may be written where a person reads it, in a line,
// a report or JSON: the password of the user-info part ("http://user:***@host/") and the value of
// every query parameter whose name names a secret ("?username=u&password=***") are written as
// "***"; everything else stays as written. A parameter names a secret when its name, %-escapes
// decoded, in any letter case and without '-', '_' and '.', is one of password, pass, passwd, pwd,
// passphrase, pin, token, key, secret, auth, sig, signature, credential(s), session, sessionid or
// sid, or ends in password, passwd, pwd, token, key, secret, auth, signature or credentials
// ("api_key", "accessToken", "X-Auth"). Empty secrets stay empty. For display only: the URL used
// for a transfer is the text itself.
std::string urlForDisplay(std::string_view text);

}  // namespace quillmoor
