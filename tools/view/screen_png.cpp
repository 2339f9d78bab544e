// Snapshots as pixels: a console font read from its PC Screen Font file, painted cell by cell,
// written as PNG by libpng.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/machine/cp437.h"
#include "tools/view/transcript_view.h"

namespace view {
namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
// Eight dots come from the font and the ninth is worked out in PaintSnapshot, so a screen is 80 *
// 9 = 720 pixels wide.
constexpr int kCellWidth = 9;

// Puts four bytes together, lowest first. It does not check the length, so the caller must know
// that at + 3 lies inside the data. ReadFontHeader tests for 32 bytes before reading its last
// field at 28.
std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
         static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// Reads the whole file, through gzip when it is compressed (zlib reads plain files as they are).
bool ReadFontFile(const std::string& path, std::vector<std::uint8_t>* data, std::string* error) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot read the font '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::uint8_t buffer[16384];
  for (;;) {
    // gzread gives a negative count on an error and 0 at the end of the data. Both ways out close
    // the file.
    int got = gzread(f, buffer, sizeof buffer);
    if (got < 0) {
      gzclose(f);
      *error = "the font '" + path + "' is damaged";
      return false;
    }
    if (got == 0) break;
    data->insert(data->end(), buffer, buffer + got);
  }
  gzclose(f);
  return true;
}

// The code page 437 byte that shows `cp`, or -1.
int Cp437Code(char32_t cp) {
  // A search from 0 up, so the lowest matching byte wins. The -1 for no match also falls outside
  // the 0xC0 to 0xDF range that PaintSnapshot tests.
  for (int c = 0; c < 256; ++c)
    if (pc::Cp437ToUnicode(static_cast<std::uint8_t>(c)) == cp) return c;
  return -1;
}

}  // namespace

int BitmapFont::Glyph(char32_t code_point) const {
  // The map is sorted by code point and then glyph. Pairing with -1 sorts before any real glyph of
  // that code point, so the search lands on its entry if there is one. ReadUnicodeTable must have
  // sorted the map first.
  auto it = std::lower_bound(map.begin(), map.end(), std::pair<char32_t, int>(code_point, -1));
  return it != map.end() && it->first == code_point ? it->second : -1;
}

namespace {

// Where a font file's parts lie.
struct FontLayout {
  bool psf2 = false;
  std::size_t glyphs = 0;
  std::size_t offset = 0;  // of the first bitmap
};

// The PSF1 or PSF2 header: the font's size and where its bitmaps start.
bool ReadFontHeader(const std::vector<std::uint8_t>& d, const std::string& path, BitmapFont* f,
                    FontLayout* layout, std::string* error) {
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    std::uint8_t mode = d[2];
    f->height = d[3];
    f->width = 8;
    f->bytes_per_row = 1;
    layout->glyphs = (mode & 1) != 0 ? 512 : 256;
    layout->offset = 4;
    // Without a Unicode table there is no way from a snapshot's code points to glyphs, so such a
    // font is refused here and in the PSF2 branch.
    if ((mode & 6) == 0) {
      *error = "the font '" + path + "' has no Unicode table";
      return false;
    }
    return true;
  }
  if (d.size() >= 32 && Le32(d, 0) == 0x864AB572u) {
    layout->psf2 = true;
    // The header states its own length, so the bitmaps are found from that field and not from a
    // fixed 32.
    layout->offset = Le32(d, 8);
    layout->glyphs = Le32(d, 16);
    f->height = static_cast<int>(Le32(d, 24));
    f->width = static_cast<int>(Le32(d, 28));
    // Rounds up to whole bytes: a width of 8 gives 15 / 8 = 1, a width of 9 gives 16 / 8 = 2.
    f->bytes_per_row = (f->width + 7) / 8;
    if ((Le32(d, 12) & 1) == 0) {
      *error = "the font '" + path + "' has no Unicode table";
      return false;
    }
    // The stored size of one glyph must agree with its height and row bytes, since later steps use
    // that product as the distance between glyphs. An 8 by 16 font has to say 16.
    if (Le32(d, 20) != static_cast<std::uint32_t>(f->height * f->bytes_per_row)) {
      *error = "the font '" + path + "' is damaged";
      return false;
    }
    return true;
  }
  *error = "'" + path + "' is not a console font";
  return false;
}

// PSF1's table: 16-bit code points per glyph, 0xFFFE before sequences, 0xFFFF at its end.
std::size_t ReadPsf1Entry(const std::vector<std::uint8_t>& d, std::size_t p, int glyph,
                          BitmapFont* f) {
  bool in_sequence = false;
  while (p + 1 < d.size()) {
    unsigned u = d[p] | static_cast<unsigned>(d[p + 1]) << 8;
    p += 2;
    if (u == 0xFFFF) break;
    if (u == 0xFFFE) in_sequence = true;
    // Once a sequence has begun, the rest of this glyph's entry is read but not stored. Reading on
    // to 0xFFFF is still needed, because the next glyph's entry starts right after it.
    if (!in_sequence) f->map.emplace_back(static_cast<char32_t>(u), glyph);
  }
  return p;
}

// PSF2's table: UTF-8 code points per glyph, 0xFE before sequences, 0xFF at its end.
std::size_t ReadPsf2Entry(const std::vector<std::uint8_t>& d, std::size_t p, int glyph,
                          BitmapFont* f) {
  bool in_sequence = false;
  while (p < d.size()) {
    std::uint8_t b = d[p];
    // The two marker bytes are tested before the length is worked out. Otherwise they would pass
    // for four-byte lead bytes, being above 0xF0.
    if (b == 0xFF) return p + 1;
    if (b == 0xFE) {
      in_sequence = true;
      ++p;
      continue;
    }
    int len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Stops at the end of the data when the last character is cut short. The step after it may
    // then carry p past the end, which ends the loops here and in ReadUnicodeTable.
    for (int k = 1; k < len && p + static_cast<std::size_t>(k) < d.size(); ++k)
      cp = (cp << 6) | (d[p + static_cast<std::size_t>(k)] & 0x3F);
    p += static_cast<std::size_t>(len);
    if (!in_sequence) f->map.emplace_back(cp, glyph);
  }
  return p;
}

// The Unicode table from `table` on: per glyph its code points, then sequences we do not need,
// then the end; sorted, one glyph a code point.
void ReadUnicodeTable(const std::vector<std::uint8_t>& d, const FontLayout& layout,
                      std::size_t table, BitmapFont* f) {
  // The entries have no index. They lie in glyph order, so each one can start only where the one
  // before it ended.
  std::size_t p = table;
  for (std::size_t g = 0; g < layout.glyphs && p < d.size(); ++g) {
    p = layout.psf2 ? ReadPsf2Entry(d, p, static_cast<int>(g), f)
                    : ReadPsf1Entry(d, p, static_cast<int>(g), f);
  }
  // Sorting pairs puts the lowest glyph first among equal code points, and unique keeps the first.
  // If glyphs 5 and 90 both claim a code point, 5 stays.
  std::sort(f->map.begin(), f->map.end());
  f->map.erase(std::unique(f->map.begin(), f->map.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               f->map.end());
}

}  // namespace

// Works on a local font and assigns it at the end, so the caller's font is untouched when any step
// fails.
bool LoadFont(const std::string& path, BitmapFont* font, std::string* error) {
  std::vector<std::uint8_t> d;
  if (!ReadFontFile(path, &d, error)) return false;
  BitmapFont f;
  FontLayout layout;
  if (!ReadFontHeader(d, path, &f, &layout, error)) return false;
  std::size_t glyph_bytes = static_cast<std::size_t>(f.height * f.bytes_per_row);
  // For a PSF1 font of 512 glyphs, 16 rows high, the table starts at 4 + 512 * 16 = 8196.
  std::size_t table = layout.offset + layout.glyphs * glyph_bytes;
  // A width of at most 8 means one byte per row, which is all PaintSnapshot reads. The size test
  // must come before the bitmaps are copied out by iterator.
  if (f.width < 1 || f.width > 8 || f.height < 1 || f.height > 32 || d.size() < table) {
    *error = "the font '" + path + "' is not an 8-pixel-wide console font";
    return false;
  }
  f.bitmaps.assign(d.begin() + static_cast<std::ptrdiff_t>(layout.offset),
                   d.begin() + static_cast<std::ptrdiff_t>(table));
  ReadUnicodeTable(d, layout, table, &f);
  *font = std::move(f);
  return true;
}

// Expects 2000 glyphs and 2000 attributes in row order, as DecodeSnapshot leaves them, and a font
// from LoadFont. Blinking is not drawn: such text is painted steadily in its foreground colour.
std::vector<std::uint8_t> PaintSnapshot(const Snapshot& s, const BitmapFont& font, int* width,
                                        int* height) {
  *width = kColumns * kCellWidth;
  *height = kRows * font.height;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(*width) * *height * 3);
  int fallback = font.Glyph(U'?');
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      auto at = static_cast<std::size_t>(r * kColumns + c);
      char32_t cp = s.glyphs[at];
      CellLook look = LookOf(s.attrs[at], s.mode);
      int glyph = cp == U' ' ? -1 : font.Glyph(cp);
      // A character the font lacks is shown as a question mark. If the font lacks that too, glyph
      // stays -1 and the cell shows only its background.
      if (glyph < 0 && cp != U' ') glyph = fallback;
      int code = Cp437Code(cp);
      // In this range of code page 437 the ninth dot repeats the eighth, so that horizontal lines
      // join across cells. Elsewhere it stays background, which keeps letters apart. U+2500 is
      // byte 0xC4 and so is extended.
      bool ninth = code >= 0xC0 && code <= 0xDF;
      bool cursor = s.cursor_visible && s.cursor_row == r + 1 && s.cursor_column == c + 1;
      for (int y = 0; y < font.height; ++y) {
        std::uint8_t bits = 0;
        if (glyph >= 0)
          bits = font.bitmaps[static_cast<std::size_t>(glyph * font.height + y) *
                              static_cast<std::size_t>(font.bytes_per_row)];
        // In a font 16 rows high the underline is row 15 and the cursor rows 13 and 14. Both run
        // across all nine dots.
        bool line = (look.underline && y == font.height - 1) ||
                    (cursor && (y == font.height - 3 || y == font.height - 2));
        for (int x = 0; x < kCellWidth; ++x) {
          bool on = x < 8 ? (bits & (0x80 >> x)) != 0 : ninth && (bits & 1) != 0;
          Rgb colour = on || line ? look.fg : look.bg;
          // With a height of 16, row 1, column 2, y 3 and x 4 give (19 * 720 + 22) * 3 = 41106.
          std::size_t px = (static_cast<std::size_t>(r * font.height + y) * *width +
                            static_cast<std::size_t>(c * kCellWidth + x)) *
                           3;
          rgb[px] = colour.r;
          rgb[px + 1] = colour.g;
          rgb[px + 2] = colour.b;
        }
      }
    }
  }
  return rgb;
}

bool WritePng(const std::string& path, const std::vector<std::uint8_t>& rgb, int width, int height,
              std::string* error) {
  png_image image{};
  // libpng's simplified interface needs the structure zeroed and its version set before the call.
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // The 0 asks for no conversion, as the samples are already 8 bits. The stride is one full row of
  // three-byte pixels, top row first.
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr) == 0) {
    *error = "cannot write '" + path + "': " + image.message;
    return false;
  }
  return true;
}

}  // namespace view
