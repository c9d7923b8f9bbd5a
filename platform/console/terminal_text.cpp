/*
 * Makes text fit for a terminal in two separate ways: one path replaces or drops control
 * characters code point by code point, the other breaks wide help lines at spaces and keeps the
 * line ends the text had. No state outlives a call. The width read from a descriptor can go
 * straight into the wrapping, where 0 leaves the text as it is.
 */
#include "platform/console/terminal_text.h"

#include <sys/ioctl.h>

#include <string>

#include "platform/foundation/utf8.h"

namespace quillmoor::console {

std::string textForTerminal(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  // The loop has no step of its own: decode() moves `i` past what it read.
  for (size_t i = 0; i < text.size();) {
    const char32_t code = utf8::decode(text, i);
    if (code == '\t' || code == '\n' || code == '\v' || code == '\f' || code == '\r') {
      safe.push_back(' ');
    } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      utf8::append(safe, utf8::kReplacementCharacter);
    } else if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
      continue;
    } else {
      utf8::append(safe, code);
    }
  }
  return safe;
}

namespace {

size_t codePoints(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Where a help line's description starts: after the first run of two or more spaces that follows
// its first word; else its own indent.
size_t hangingIndent(std::string_view line) {
  const size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos) return 0;
  // In "  --name VALUE   what it does" the indent is 2, the gap starts at 14 and the description
  // at 17, so 17 is returned; the single space before VALUE is no gap.
  const size_t gap = line.find("  ", indent);
  if (gap == std::string_view::npos) return indent;
  const size_t description = line.find_first_not_of(' ', gap);
  return description == std::string_view::npos ? indent : codePoints(line.substr(0, description));
}

void wrapLine(std::string line, size_t columns, std::string& out) {
  const size_t indent = hangingIndent(line);
  const size_t own = line.find_first_not_of(' ');
  size_t after = own == std::string::npos ? 0 : own;  // a cut comes after the first word
  // At 24 columns that 29-column line is cut at the space in column 24, and "does" follows after
  // 17 spaces. A space inside the indent must not count as a cut: the head would be empty and the
  // same line would come back for ever.
  while (codePoints(line) > columns) {
    size_t cut = std::string::npos;
    size_t used = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
      if (used > columns) break;
      if (line[i] == ' ' && used > after) cut = i;
      ++used;
    }
    // A word wider than the room stands whole, on a line of its own.
    if (cut == std::string::npos) cut = line.find(' ', line.find_first_not_of(' ', after));
    if (cut == std::string::npos) break;
    size_t headEnd = cut;
    while (headEnd > 0 && line[headEnd - 1] == ' ') --headEnd;
    const size_t rest = line.find_first_not_of(' ', cut);
    // Only trailing spaces were too wide; dropping them avoids an empty continuation.
    if (rest == std::string::npos) {
      line.resize(headEnd);
      break;
    }
    out.append(line, 0, headEnd).push_back('\n');
    line = std::string(indent, ' ') + line.substr(rest);
    after = indent;
  }
  out.append(line).push_back('\n');
}

}  // namespace

std::string wrappedForTerminal(std::string_view text, size_t columns) {
  if (columns < 20) return std::string(text);
  std::string out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    wrapLine(std::string(text.substr(0, end)), columns, out);
    if (end == std::string_view::npos) {
      out.pop_back();  // no line end was there
      break;
    }
    text.remove_prefix(end + 1);
  }
  return out;
}

size_t terminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace quillmoor::console
