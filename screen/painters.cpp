// The painters: strings, wrapped text, attribute runs, boxes, lines, shade and shadows, on the
// visible screen or the work page.
#include <cstddef>
#include <string_view>

#include "screen/page_clip.h"
#include "screen/screen.h"

namespace screen {
namespace {

using detail::Attr;
using detail::CellAt;
using detail::CellRect;
using detail::CellRun;
using detail::ClipRect;
using detail::ClipRun;

constexpr std::size_t kMaxWrapped = 65535;
constexpr std::uint8_t kShadeChar = 176;

std::string_view AsShortString(std::string_view text) {
  return text.size() > kMaxShortString ? text.substr(0, kMaxShortString) : text;
}

// Whole cells along the page from (column, row), clipped to the page.
void PutChars(PagePtr page, long long column, long long row, std::string_view chars) {
  if (page == nullptr) return;
  CellRun run = ClipRun(column, row, static_cast<long long>(chars.size()));
  if (run.count == 0) return;
  std::uint8_t* cell = page + 2 * run.first_cell;
  const char* from = chars.data() + run.skip;
  std::uint8_t attr = Attr();
  for (long long i = 0; i < run.count; ++i) {
    cell[0] = static_cast<std::uint8_t>(from[i]);
    cell[1] = attr;
    cell += 2;
  }
}

// `length` copies of one whole cell along the page.
void PutRepeated(PagePtr page, long long column, long long row, long long length, std::uint8_t ch) {
  if (page == nullptr) return;
  CellRun run = ClipRun(column, row, length);
  std::uint8_t* cell = page + 2 * run.first_cell;
  std::uint8_t attr = Attr();
  for (long long i = 0; i < run.count; ++i) {
    cell[0] = ch;
    cell[1] = attr;
    cell += 2;
  }
}

void PutAttrRun(PagePtr page, long long column, long long row, long long count) {
  if (page == nullptr) return;
  CellRun run = ClipRun(column, row, count);
  std::uint8_t* attr_byte = page + 2 * run.first_cell + 1;
  std::uint8_t attr = Attr();
  for (long long i = 0; i < run.count; ++i) {
    *attr_byte = attr;
    attr_byte += 2;
  }
}

enum class Fill { kAttribute, kShade };

// A rectangle clipped to columns 1..80 and rows 1..25, row by row.
void FillRect(PagePtr page, long long x1, long long y1, long long x2, long long y2, Fill fill) {
  if (page == nullptr) return;
  CellRect r = ClipRect(x1, y1, x2, y2);
  if (r.Empty()) return;
  std::uint8_t attr = Attr();
  std::uint8_t* row_start = CellAt(page, r.x1, r.y1);
  for (long long y = r.y1; y <= r.y2; ++y) {
    std::uint8_t* cell = row_start;
    for (long long x = r.x1; x <= r.x2; ++x) {
      if (fill == Fill::kShade) cell[0] = kShadeChar;
      cell[1] = attr;
      cell += 2;
    }
    row_start += 2 * kColumns;
  }
}

// The L-shaped band: two columns from `strip_x` over rows y1..y2-1, then row y2 from
// `bottom_x1` to x2.
void PaintBand(PagePtr page, long long strip_x, long long y1, long long bottom_x1, long long x2,
               long long y2, Fill fill) {
  FillRect(page, strip_x, y1, strip_x + 1, y2 - 1, fill);
  FillRect(page, bottom_x1, y2, x2, y2, fill);
}

void PaintShadow(PagePtr page, long long x1, long long y1, long long x2, long long y2, bool right) {
  if (right) {
    // The bottom strip has x2 - x1 - 1 cells; it ends at x2 so that it meets the right strip.
    PaintBand(page, x2 - 1, y1, x1 + 2, x2, y2, Fill::kAttribute);
  } else {
    PaintBand(page, x1, y1, x1, x2, y2, Fill::kAttribute);
  }
}

void PutWrapped(PagePtr page, long long column, long long row, long long width,
                std::string_view characters) {
  if (page == nullptr || width < 1) return;
  if (characters.size() > kMaxWrapped) characters = characters.substr(0, kMaxWrapped);
  std::size_t p = 0;
  std::size_t left = characters.size();
  auto w = static_cast<std::size_t>(width);
  // Each further line starts 80 cells later; once a line starts past the page all do.
  while (left > 0 && (row - 1) * kColumns + (column - 1) < kPageCells) {
    if (left <= w) {
      PutChars(page, column, row, characters.substr(p, left));
      return;
    }
    // The character right after a full-width line counts: a blank there gives the full width.
    std::size_t k = w;
    while (k >= 1 && characters[p + k] != ' ') --k;
    std::size_t dropped = 1;
    if (k == 0) {
      // No blank to break at: the word is cut at the width and nothing is dropped.
      k = w;
      dropped = 0;
    }
    PutChars(page, column, row, characters.substr(p, k));
    p += k + dropped;
    left -= k + dropped;
    ++row;
  }
}

struct FrameChars {
  std::uint8_t top_left, top_right, bottom_left, bottom_right, vertical, horizontal;
};
constexpr FrameChars kSingleFrame{218, 191, 192, 217, 179, 196};
constexpr FrameChars kDoubleFrame{201, 187, 200, 188, 186, 205};

void PutCell(std::uint8_t* cell, std::uint8_t ch, std::uint8_t attr) {
  cell[0] = ch;
  cell[1] = attr;
}

}  // namespace

void WriteStr(int column, int row, std::string_view text) {
  PutChars(Toolkit.ScreenPtr, column, row, AsShortString(text));
}

void PageWriteStr(int column, int row, std::string_view text) {
  PutChars(Toolkit.WorkPage, column, row, AsShortString(text));
}

void WriteStrFrom(int column, int row, std::string_view text, int skip) {
  text = AsShortString(text);
  if (skip < 0) skip = 0;
  if (static_cast<std::size_t>(skip) >= text.size()) return;
  PutChars(Toolkit.ScreenPtr, column, row, text.substr(static_cast<std::size_t>(skip)));
}

void WriteWrapped(int column, int row, int width, std::string_view characters) {
  PutWrapped(Toolkit.ScreenPtr, column, row, width, characters);
}

void PageWriteWrapped(int column, int row, int width, std::string_view characters) {
  PutWrapped(Toolkit.WorkPage, column, row, width, characters);
}

void PaintAttr(int column, int row, int count) {
  PutAttrRun(Toolkit.ScreenPtr, column, row, count);
}

void PaintAttrIn(int column, int row, int count, PagePtr page) {
  PutAttrRun(page, column, row, count);
}

void PageDrawBox(int x1, int y1, int x2, int y2, std::uint8_t options) {
  PagePtr page = Toolkit.WorkPage;
  // A box is refused whole: a clipped frame would draw sides where the caller has none.
  if (page == nullptr || x1 < 1 || x1 > x2 || x2 > kColumns || y1 < 1 || y1 > y2 || y2 > kRows)
    return;
  const FrameChars& f = (options & BoxSingleLine) != 0 ? kSingleFrame : kDoubleFrame;
  std::uint8_t attr = Attr();
  bool fill = (options & BoxNoFill) == 0;
  std::uint8_t fill_attr = (options & BoxBlackFill) != 0 ? 0 : attr;

  auto edge_row = [&](int y, std::uint8_t left, std::uint8_t right) {
    std::uint8_t* cell = CellAt(page, x1, y);
    PutCell(cell, left, attr);
    for (int x = x1 + 1; x <= x2 - 1; ++x) PutCell(cell += 2, f.horizontal, attr);
    PutCell(CellAt(page, x2, y), right, attr);
  };
  edge_row(y1, f.top_left, f.top_right);
  for (int y = y1 + 1; y <= y2 - 1; ++y) {
    std::uint8_t* cell = CellAt(page, x1, y);
    PutCell(cell, f.vertical, attr);
    for (int x = x1 + 1; x <= x2 - 1; ++x) {
      cell += 2;
      if (fill) PutCell(cell, ' ', fill_attr);
    }
    PutCell(CellAt(page, x2, y), f.vertical, attr);
  }
  edge_row(y2, f.bottom_left, f.bottom_right);
}

void PageDrawHLine(int column, int row, int length, int style) {
  PutRepeated(Toolkit.WorkPage, column, row, length, (style & 1) != 0 ? 196 : 205);
}

void PageDrawVLine(int column, int row, int length, int style) {
  PagePtr page = Toolkit.WorkPage;
  if (page == nullptr || length < 1) return;
  CellRect r = ClipRect(column, row, column, static_cast<long long>(row) + length - 1);
  if (r.Empty()) return;
  std::uint8_t ch = (style & 1) != 0 ? 179 : 186;
  std::uint8_t attr = Attr();
  std::uint8_t* cell = CellAt(page, r.x1, r.y1);
  for (long long y = r.y1; y <= r.y2; ++y) {
    PutCell(cell, ch, attr);
    cell += 2 * kColumns;
  }
}

void PageDrawShade(int x1, int y1, int x2, int y2) {
  PaintBand(Toolkit.WorkPage, x1, y1, x1, x2, y2, Fill::kShade);
}

void PageDrawShadow(int x1, int y1, int x2, int y2, bool right) {
  PaintShadow(Toolkit.WorkPage, x1, y1, x2, y2, right);
}

void DrawShadow(int x1, int y1, int x2, int y2, bool right) {
  PaintShadow(Toolkit.ScreenPtr, x1, y1, x2, y2, right);
}

void DrawRightShadow(int x1, int y1, int x2, int y2) {
  PaintBand(Toolkit.ScreenPtr, static_cast<long long>(x2) - 1, y1, x1, x2, y2, Fill::kAttribute);
}

}  // namespace screen
