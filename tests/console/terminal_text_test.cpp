/*
 * Checks how text is prepared for a terminal: replacing or removing characters that could steer
 * it, and wrapping help text to a width. Each result is compared whole, so spacing and line ends
 * count too.
 */
#include "platform/console/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmoor::console {
namespace {

TEST(TerminalText, ControlsBecomeMarksOrSpacesAndOverridesAreLeftOut) {
  struct Case {
    const char* name;
    std::string text;
    std::string safe;
  };
  // Replacement goes character by character: CR LF becomes two spaces, and the stray byte 0xff and
  // the unfinished lead byte 0xc3 give one U+FFFD each. Only the escape character itself is
  // replaced, so the rest of its sequence stays as visible text.
  const Case cases[] = {
      {"plain text and wide letters stay", "News 24 \u65b0\u805e caf\u00e9",
       "News 24 \u65b0\u805e caf\u00e9"},
      {"line ends and tabs become spaces", "a\nb\r\nc\td\ve\ff", "a b  c d e f"},
      {"an escape sequence loses its escape", "\x1b[2J\x1b]0;t\x07x", "\uFFFD[2J\uFFFD]0;t\uFFFDx"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\uFFFDb\uFFFD"},
      {"C1 controls, CSI among them", "a\u009b2Jb\u0085c", "a\uFFFD2Jb\uFFFDc"},
      {"bidirectional overrides and isolates", "a\u202Eevil\u202C\u2066b\u2069", "aevilb"},
      {"marks that turn nothing stay", "a\u200Fb\u200Dc", "a\u200Fb\u200Dc"},
      {"bytes that are not UTF-8", "a\xff\xc3", "a\uFFFD\uFFFD"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textForTerminal(c.text), c.safe);
  }
}

TEST(TerminalText, HelpIsWrappedAtSpacesUnderItsDescription) {
  const std::string help =
      "usage: prog [OPTION...]\n"
      "  --at TIME       pin the clock, e.g. \"20250101120000 +0000\"\n"
      "  --name          short\n"
      "  --long          averyveryverylongwordthatdoesnotfitanywhere and more\n";
  // Descriptions start at column 18, which leaves 12 columns of 30. "clock, e.g." takes 11 and
  // fits; a longer word is never split but gets a line of its own and runs past the width.
  EXPECT_EQ(wrappedForTerminal(help, 30),
            "usage: prog [OPTION...]\n"
            "  --at TIME       pin the\n"
            "                  clock, e.g.\n"
            "                  \"20250101120000\n"
            "                  +0000\"\n"
            "  --name          short\n"
            "  --long\n"
            "                  averyveryverylongwordthatdoesnotfitanywhere\n"
            "                  and more\n");
  EXPECT_EQ(wrappedForTerminal(help, 200), help);
}

}  // namespace
}  // namespace quillmoor::console
