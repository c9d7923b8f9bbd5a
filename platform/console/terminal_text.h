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

// `text` (lines of help: "  --name VALUE   what it does") with every line wider than `columns`
// broken at spaces, never inside a word; a continuation starts at the column where the line's
// description starts (after its first run of two or more spaces), or at the line's own indent.
// A word wider than the room stays whole. Columns are counted as code points.
std::string wrappedForTerminal(std::string_view text, size_t columns);

// The width of the terminal `fd` is, or 0 when it is none.
size_t terminalColumns(int fd);

}  // namespace quillmoor::console
