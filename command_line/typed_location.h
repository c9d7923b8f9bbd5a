// TypedLocation: a guide's location as a person types it on a command line, either a URL or the
// path of a file, turned into the URL text a load takes.
//
//   http, https or file URL (scheme in any letter case)  -> the text as it stands, when it is a
//                                                           valid URL; refused when it is not
//   the path of an existing file (relative or absolute)  -> its absolute file URL, %-escaped
//                                                           (spaces, non-ASCII bytes, '%', '#',
//                                                           '?')
//   anything else                                        -> refused, with a message that says why
//
// Relative paths are taken from the current directory at the call. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

struct TypedLocation {
  std::optional<std::string> url;  // set when the text names a guide
  std::string problem;  // otherwise: one sentence saying why not, without the program; the text
                        // typed appears in it as urlForDisplay writes it
};

TypedLocation locateTypedGuide(std::string_view text);

}  // namespace quillmoor
