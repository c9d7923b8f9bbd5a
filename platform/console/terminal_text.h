// Text made safe for a terminal: what a program writes of a text it did not make (a name, a title,
// a reason read from elsewhere) can neither break the screen's lines nor send the terminal a
// command. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillmoor::console {

// `text` (UTF-8) as it may be written to a terminal, taking the columns it took:
// - a tab, line feed, carriage return, vertical tab or form feed becomes a space;
// - every other C0 control, DEL and every C1 control (U+0080 to U+009F, CSI among them) becomes
//   U+FFFD, a visible mark one column wide, and so does a byte that is not UTF-8;
// - the bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069),
//   which take no column but would turn the rest of the line around, are left out.
std::string textForTerminal(std::string_view text);

}  // namespace quillmoor::console
