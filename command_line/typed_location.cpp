/*
 * Sorts a typed text by a fixed order of tests: its scheme, then the file system, and last the
 * wording of a refusal. schemeOf supplies the lower-cased scheme for the first and last of these,
 * and quoted prepares the text for messages. The answer for a path holds only for the file system
 * as it was at the call.
 */
#include "command_line/typed_location.h"

#include <filesystem>
#include <regex>
#include <system_error>

#include "platform/net/url.h"

namespace quillmoor {

namespace {

// The scheme of a text that starts like a URL ("name:"), lower-cased; empty when it does not.
std::string schemeOf(std::string_view text) {
  static const std::regex kScheme("^([A-Za-z][A-Za-z0-9+.-]*):");
  std::match_results<std::string_view::const_iterator> found;
  if (!std::regex_search(text.begin(), text.end(), found, kScheme)) return {};
  std::string scheme = found[1];
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// What was typed, as it may be shown: a URL's secrets hidden.
std::string quoted(std::string_view text) {
  return "\"" + urlForDisplay(text) + "\"";
}

}  // namespace

TypedLocation locateTypedGuide(std::string_view text) {
  if (text.empty()) return {std::nullopt, "an empty text names no guide"};
  const std::string scheme = schemeOf(text);
  // These three schemes are settled here and never tried as a path, so an existing file called
  // "http:a" has to be typed as "./http:a".
  if (scheme == "http" || scheme == "https" || scheme == "file") {
    if (Url::fromText(text)) return {std::string(text), ""};
    return {std::nullopt, quoted(text) +
                              " is not a valid URL (a space or other special character must be "
                              "%-escaped; a file can also be given by its path)"};
  }
  std::error_code error;
  std::filesystem::path path(text);
  std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!error && std::filesystem::is_directory(status)) {
    return {std::nullopt, quoted(text) + " is a directory, not a guide file"};
  }
  // Comes before other schemes are refused, so that an existing file named "news:1.xml" is still
  // taken as a path.
  if (!error && std::filesystem::exists(status)) {
    std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
    if (!error) return {fileUrlFromPath(absolute), ""};
  }
  // A single letter before the colon, as in "C:\guide.xml", gets the general message below instead
  // of being called a scheme.
  if (!scheme.empty() && scheme.size() > 1) {
    return {std::nullopt,
            quoted(text) + " names the " + scheme +
                " scheme; a guide is read from an http, https or file URL or a file's path"};
  }
  return {std::nullopt,
          quoted(text) + " is neither an http, https or file URL nor the path of an existing file"};
}

}  // namespace quillmoor
