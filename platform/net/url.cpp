#include "platform/net/url.h"

#include <algorithm>
#include <array>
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

constexpr std::string_view kHidden = "***";

std::string decodedLowerName(std::string_view name) {
  std::string folded;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%' && i + 2 < name.size() && hexDigit(name[i + 1]) >= 0 &&
        hexDigit(name[i + 2]) >= 0) {
      c = static_cast<char>(hexDigit(name[i + 1]) * 16 + hexDigit(name[i + 2]));
      i += 2;
    }
    if (c == '-' || c == '_' || c == '.') continue;
    folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return folded;
}

bool namesASecret(std::string_view name) {
  static constexpr std::array<std::string_view, 17> kWhole = {
      "password",   "pass",        "passwd",  "pwd",       "passphrase", "pin",
      "token",      "key",         "secret",  "auth",      "sig",        "signature",
      "credential", "credentials", "session", "sessionid", "sid"};
  static constexpr std::array<std::string_view, 12> kEndings = {
      "password", "passwd", "pwd",    "pw",   "pword",     "passcode",
      "token",    "key",    "secret", "auth", "signature", "credentials"};
  const std::string folded = decodedLowerName(name);
  return std::ranges::find(kWhole, folded) != kWhole.end() ||
         std::ranges::any_of(kEndings,
                             [&folded](std::string_view end) { return folded.ends_with(end); });
}

// The query's parameters, their secret values hidden.
std::string queryForDisplay(std::string_view query) {
  std::string shown;
  while (true) {
    const size_t end = query.find_first_of("&;");
    std::string_view field = query.substr(0, end);
    const size_t equals = field.find('=');
    if (equals != std::string_view::npos && equals + 1 < field.size() &&
        namesASecret(field.substr(0, equals))) {
      shown.append(field.substr(0, equals + 1)).append(kHidden);
    } else {
      shown.append(field);
    }
    if (end == std::string_view::npos) return shown;
    shown.push_back(query[end]);
    query.remove_prefix(end + 1);
  }
}

}  // namespace

std::string urlForDisplay(std::string_view text) {
  std::string shown;
  // The authority follows "scheme://"; its user-info ends at its last '@'.
  size_t rest = 0;
  const size_t slashes = text.find("://");
  const size_t colon = text.find(':');
  if (slashes != std::string_view::npos && slashes == colon) {
    const size_t start = slashes + 3;
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    const std::string_view authority = text.substr(start, end - start);
    const size_t at = authority.rfind('@');
    const size_t passwordAt =
        at == std::string_view::npos ? std::string_view::npos : authority.find(':');
    shown.append(text.substr(0, start));
    if (passwordAt != std::string_view::npos && passwordAt + 1 < at) {
      shown.append(authority.substr(0, passwordAt + 1)).append(kHidden);
      shown.append(authority.substr(at));
    } else {
      shown.append(authority);
    }
    rest = end;
  }
  const size_t question = text.find('?', rest);
  if (question == std::string_view::npos || text.find('#', rest) < question) {
    shown.append(text.substr(rest));
    return shown;
  }
  const size_t fragment = std::min(text.find('#', question), text.size());
  shown.append(text.substr(rest, question + 1 - rest));
  shown.append(queryForDisplay(text.substr(question + 1, fragment - question - 1)));
  shown.append(text.substr(fragment));
  return shown;
}

std::optional<Url> Url::fromText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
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
