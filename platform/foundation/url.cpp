/*
 * Checks that a text can be a URL and picks out its scheme, and turns file paths into file URLs
 * and back. Both directions work on bytes, not characters, so a path in any encoding passes
 * through as %-escapes. The checking refuses a malformed escape, while the way back to a path lets
 * it stand as plain text.
 */
#include "platform/foundation/url.h"

#include <cctype>

namespace quillmoor {

namespace {

// ASCII only, whatever the locale: a URL's letters and digits are these.
bool isAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isUrlCharacter(unsigned char c) {
  if (isAsciiAlnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':  // gen-delims
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':  // sub-delims
      return true;
    default:
      return false;
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte a file URL carries as it is: a URL character that means nothing special in a path ('?'
// would start a query, '#' a fragment, '[' and ']' belong to a host).
bool keptInFileUrl(unsigned char c) {
  switch (c) {
    case '?':
    case '#':
    case '[':
    case ']':
      return false;
    default:
      return isUrlCharacter(c);
  }
}

}  // namespace

std::optional<Url> Url::fromText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both digits must lie inside the text: for "%4", i + 2 equals the size, 2, and the text is
      // refused.
      if (i + 2 >= text.size()) return std::nullopt;
      if (hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0) return std::nullopt;
      i += 2;
    } else if (!isUrlCharacter(c)) {
      return std::nullopt;
    }
  }
  Url url;
  url.text_ = std::string(text);
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(text[0]))) {
    bool schemeOk = true;
    for (size_t i = 0; i < colon; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') schemeOk = false;
    }
    if (schemeOk) {
      for (size_t i = 0; i < colon; ++i) {
        url.scheme_.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))));
      }
    }
  }
  return url;
}

std::string fileUrlFromPath(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    // '%' is not among the URL characters, so it becomes "%25" and a path that already contains
    // "%20" comes back unchanged. A space, 0x20, becomes "%20".
    if (keptInFileUrl(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0xF]);
    }
  }
  return url;
}

std::optional<std::string> pathFromFileUrl(std::string_view text) {
  constexpr std::string_view kFileScheme = "file://";
  constexpr std::string_view kLocalHost = "localhost";
  if (!text.starts_with(kFileScheme)) return std::nullopt;
  std::string_view rest = text.substr(kFileScheme.size());
  if (rest.starts_with(kLocalHost)) rest.remove_prefix(kLocalHost.size());
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A '%' without two hex digits after it is copied as it is, so "/50%" stays "/50%".
    if (rest[i] == '%' && i + 2 < rest.size() && hexDigit(rest[i + 1]) >= 0 &&
        hexDigit(rest[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hexDigit(rest[i + 1]) * 16 + hexDigit(rest[i + 2])));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  return path;
}

}  // namespace quillmoor
