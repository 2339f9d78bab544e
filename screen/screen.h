// The screen toolkit: direct cell writes into display memory and off-screen pages, page and
// rectangle copies, and the painters (strings, wrapped text, boxes, lines, attributes, shadows).
//
// A page is 25 rows of 80 cells, row-major, 2 bytes a cell (character, then attribute): 4000
// bytes. The cell of column c, row r (both 1-based) starts at RowOffset[r - 1] + 2 * (c - 1).
// Painters take absolute screen positions, paint in the low byte of DrawAttr, never move the
// console cursor and ignore the console window.
//
// Safety: whatever the arguments, nothing is written outside the target page or the caller's
// buffer. Runs along a row (strings, attribute runs, horizontal lines, wrapped lines) go on at
// column 1 of the next row after column 80 and are clipped to the page's 2000 cells: cells that
// would fall before the first or after the last are skipped. Rectangles (box, shade, shadows,
// vertical lines) are clipped to columns 1..80 and rows 1..25, except where an operation below
// says it refuses. A null page makes the operations that use it do nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/machine/machine.h"

namespace screen {

constexpr int kColumns = pc::kScreenColumns;
constexpr int kRows = pc::kScreenRows;
constexpr int kPageCells = kColumns * kRows;        // 2000
constexpr std::size_t kPageBytes = pc::kPageBytes;  // one ScreenPage
constexpr std::size_t kMaxShortString = 255;        // string painters write at most this many

// A page is passed as a pointer to its first byte; it must hold kPageBytes bytes.
using PagePtr = std::uint8_t*;

// Byte offset of the first cell of each row. 80 entries; a page uses the first 25.
inline constexpr std::array<std::uint16_t, 80> RowOffset = [] {
  std::array<std::uint16_t, 80> t{};
  for (std::size_t i = 0; i < t.size(); ++i)
    t[i] = static_cast<std::uint16_t>(pc::CellOffset(0, static_cast<int>(i)));
  return t;
}();
static_assert(RowOffset[0] == 0 && RowOffset[24] == 3840 && RowOffset[79] == 12640,
              "rows of 160 bytes");

// The toolkit state, one instance per process, and program-wide on purpose: the pages are the
// program's screen, and every painter draws in the one attribute and window last chosen.
// Programs read and assign the fields directly.
struct ToolkitState {
  PagePtr ScreenPtr = nullptr;  // the visible page in display memory (set by InitScreen)
  PagePtr WorkPage = nullptr;   // off-screen page the Page* painters compose into
  PagePtr SavedPage = nullptr;  // off-screen page that keeps a copy of the screen
  PagePtr ExtraPage = nullptr;  // set only by DetectVideoPages; nothing uses it
  std::uint16_t DrawAttr = 0;   // low byte: the attribute every painter paints with
  std::uint8_t WindowLeft = 0;  // corners of the console window last set through SetWindow
  std::uint8_t WindowTop = 0;
  std::uint8_t WindowRight = 0;
  std::uint8_t WindowBottom = 0;
};
extern ToolkitState Toolkit;

// Box options (combinable bits).
constexpr std::uint8_t BoxSingleLine = 1;  // single-line frame; clear: double-line
constexpr std::uint8_t BoxBlackFill = 2;   // interior blanks get attribute 0
constexpr std::uint8_t BoxNoFill = 4;      // interior left untouched; overrides BoxBlackFill

// ---- Pages, adapter, window ----

// True when the current video mode is 7 (80x25 monochrome text).
bool IsMonochrome();
// Allocates WorkPage and SavedPage from the heap (null when the heap refuses) and points
// ScreenPtr at the monochrome or colour display memory. The pages' contents are left as is.
void InitScreen();
// Alternative to InitScreen: on an active EGA/VGA the three off-screen pages are the 4000-byte
// pages directly behind the visible one in colour display memory; otherwise WorkPage := null
// and ScreenPtr follows the video mode (SavedPage and ExtraPage keep their values).
void DetectVideoPages();
// Remembers the corners and sets the console window (the corners are stored even when the
// console refuses the window).
void SetWindow(int left, int top, int right, int bottom);

void ClearPage(PagePtr page);                                    // 2000 blanks in DrawAttr
void CopyPage(const std::uint8_t* source, PagePtr destination);  // 4000 bytes
void ShowWorkPage();                                             // CopyPage(WorkPage, ScreenPtr)
void ShowSavedPage();                                            // CopyPage(SavedPage, ScreenPtr)
void SaveScreen();  // CopyPage(ScreenPtr, SavedPage), then CopyPage(ScreenPtr, WorkPage)

// Bytes a rectangle takes in a SaveRect buffer: w * h * 2, or 0 when the corners are outside
// 1 <= x1 <= x2 <= 80, 1 <= y1 <= y2 <= 25.
std::size_t RectBytes(int x1, int y1, int x2, int y2);
// Copies the visible screen's cells of (x1,y1)-(x2,y2), row by row, into the buffer (rows
// packed, no header). Refuses (does nothing) when the corners are outside the limits above or
// the buffer is shorter than RectBytes.
void SaveRect(int x1, int y1, int x2, int y2, std::span<std::uint8_t> buffer);
// The same traversal from the buffer onto the visible screen; refuses like SaveRect.
void RestoreRect(int x1, int y1, int x2, int y2, std::span<const std::uint8_t> buffer);

// ---- Painters ----
// Texts are ShortStrings; a longer view is cut to its first 255 characters.

// Screen (ScreenPtr).
void WriteStr(int column, int row, std::string_view text);
// Writes the characters after the first `skip`, starting at (column, row).
void WriteStrFrom(int column, int row, std::string_view text, int skip);
// Paints `characters` (at most 65535) as lines of at most `width` characters, one per row from
// `row`, all starting at `column`, breaking at the last blank that fits (the blank is dropped).
// A width below 1 writes nothing. A stretch with no blank to break at is cut at the width.
// NUL characters are ordinary non-blank characters here.
void WriteWrapped(int column, int row, int width, std::string_view characters);
void PaintAttr(int column, int row, int count);               // attribute bytes only
void DrawShadow(int x1, int y1, int x2, int y2, bool right);  // attribute bytes only
void DrawRightShadow(int x1, int y1, int x2, int y2);         // attribute bytes only

// Work page (WorkPage).
void PageWriteStr(int column, int row, std::string_view text);
void PageWriteWrapped(int column, int row, int width, std::string_view characters);
// Frame in DrawAttr; the interior as the options say. Refuses (does nothing) unless
// 1 <= x1 <= x2 <= 80 and 1 <= y1 <= y2 <= 25.
void PageDrawBox(int x1, int y1, int x2, int y2, std::uint8_t options);
void PageDrawVLine(int column, int row, int length, int style);   // 179 odd style, else 186
void PageDrawHLine(int column, int row, int length, int style);   // 196 odd style, else 205
void PageDrawShade(int x1, int y1, int x2, int y2);               // whole cells of 176
void PageDrawShadow(int x1, int y1, int x2, int y2, bool right);  // attribute bytes only

// Any page.
void PaintAttrIn(int column, int row, int count, PagePtr page);

// Shadows paint an L: a vertical strip two columns wide over rows y1..y2-1, then row y2.
// Left form (right = false): columns x1, x1+1, then columns x1..x2 of row y2.
// Right form (right = true): columns x2-1, x2, then the x2-x1-1 cells x1+2..x2 of row y2, so
// the bottom strip joins the vertical one at the corner.
// DrawRightShadow: columns x2-1, x2, then columns x1..x2 of row y2.

// For tests: every field back to its start value.
void ResetToolkit();

}  // namespace screen
