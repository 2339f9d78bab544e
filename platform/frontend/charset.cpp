// Code page glyphs for single-byte terminals: the line-drawing set, iconv, ASCII stand-ins.
#include "platform/frontend/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <strings.h>

#include <clocale>
#include <cstring>

#include "platform/machine/cp437.h"

namespace pc {
namespace {

// The line-drawing character of 0xB0..0xDA (shades, single and double boxes: a double line
// is drawn single, the line-drawing set has no other).
constexpr char kBoxLineDrawing[] =
    "aaaxuuukkuxkjjjk"  // B0-BF
    "mvwtqnttmlvwtqnv"  // C0-CF
    "vwwmmllnnjl";      // D0-DA

struct Symbol {
  std::uint8_t ch;
  char byte;
};
// Symbols the line-drawing set has.
constexpr Symbol kLineDrawingSymbols[] = {
    {0x04, '`'}, {0xF8, 'f'}, {0xF1, 'g'}, {0xF3, 'y'}, {0xF2, 'z'},
    {0xE3, '{'}, {0x9C, '}'}, {0xFA, '~'}, {0xF9, '~'},
};
// Stand-ins for the arrows, blocks and marks no single-byte set has.
constexpr Symbol kAsciiStandIns[] = {
    {0x18, '^'}, {0x19, 'v'}, {0x1A, '>'}, {0x1B, '<'}, {0x1E, '^'}, {0x1F, 'v'}, {0x10, '>'},
    {0x11, '<'}, {0x12, '|'}, {0x17, '|'}, {0x1D, '-'}, {0x07, '*'}, {0x08, 'o'}, {0x09, 'o'},
    {0x0A, 'o'}, {0xDB, '#'}, {0xDC, '#'}, {0xDD, '#'}, {0xDE, '#'}, {0xDF, '#'}, {0xFE, '#'},
};

// The one byte `code_point` is in `codeset`, or 0.
char InCodeset(iconv_t cd, char32_t code_point) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  std::string utf8;
  AppendUtf8(utf8, code_point);
  char out[8];
  char* in_ptr = utf8.data();
  std::size_t in_left = utf8.size();
  char* out_ptr = out;
  std::size_t out_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  std::size_t produced = sizeof out - out_left;
  if (r == static_cast<std::size_t>(-1) || in_left != 0 || produced != 1) return 0;
  // A transliteration to '?' says nothing.
  return out[0] == '?' ? 0 : out[0];
}

}  // namespace

GlyphTable BuildGlyphTable(const std::string& codeset) {
  GlyphTable table;
  iconv_t cd = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
  for (int ch = 0; ch < 256; ++ch) {
    TerminalGlyph& g = table[static_cast<std::size_t>(ch)];
    char32_t u = Cp437ToUnicode(static_cast<std::uint8_t>(ch));
    if (u == 0 || u == U' ') {
      g.byte = ' ';
    } else if (u > 0x20 && u < 0x7F) {
      g.byte = static_cast<char>(u);
    } else if (ch >= 0xB0 && ch <= 0xDA) {
      g = {kBoxLineDrawing[ch - 0xB0], true};
    }
  }
  for (const Symbol& s : kLineDrawingSymbols) table[s.ch] = {s.byte, true};
  for (int ch = 0x80; ch < 256; ++ch) {
    TerminalGlyph& g = table[static_cast<std::size_t>(ch)];
    if (g.line_drawing || (ch >= 0xB0 && ch <= 0xDF)) continue;
    if (char b = InCodeset(cd, Cp437ToUnicode(static_cast<std::uint8_t>(ch)))) g = {b, false};
  }
  for (const Symbol& s : kAsciiStandIns) table[s.ch] = {s.byte, false};
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return table;
}

bool IsUtf8Codeset(const std::string& codeset) {
  return strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "UTF8") == 0;
}

std::string LocaleCodeset() {
  // Asked under the user's LC_CTYPE, then the C locale again: the runner's own parsing stays
  // byte-for-byte whatever the locale.
  const char* was = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = was != nullptr ? was : "C";
  std::string codeset = "ANSI_X3.4-1968";
  if (std::setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, saved.c_str());
  return codeset;
}

}  // namespace pc
