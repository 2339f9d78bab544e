// How the code page's glyphs go out to a terminal whose character set is not UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

// One glyph in a single-byte terminal: `byte` in the ASCII set, or in the terminal's
// line-drawing set (DEC special graphics, selected with ESC ( 0) when `line_drawing`.
struct TerminalGlyph {
  char byte = '?';
  bool line_drawing = false;
};

using GlyphTable = std::array<TerminalGlyph, 256>;

// The glyph of every code page character for `codeset` (a name iconv knows, such as
// ANSI_X3.4-1968 or ISO-8859-1): box, shade and a few symbols from the line-drawing set, other
// characters in `codeset` where it has them, otherwise an ASCII stand-in.
GlyphTable BuildGlyphTable(const std::string& codeset);

// True for the names of UTF-8.
bool IsUtf8Codeset(const std::string& codeset);

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), as nl_langinfo says it.
std::string LocaleCodeset();

}  // namespace pc
