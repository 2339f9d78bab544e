// Text console services on the machine state: a current window with a cursor, one current
// attribute, clearing and scrolling writes, keys, tones and delays, the cursor shape, the video
// mode, the page-0 video cursor and the equipment list word.
//
// Window coordinates are 1-based screen positions; cursor positions are relative to the current
// window. The window and the attribute belong to this program; the cursor is the machine's
// page-0 cursor, shared with child programs, as on a PC.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/machine/channel.h"
#include "platform/machine/machine.h"

namespace pc {

struct WindowRect {
  std::uint8_t x1 = 1;
  std::uint8_t y1 = 1;
  std::uint8_t x2 = 80;
  std::uint8_t y2 = 25;
};

// Taken when 1 <= x1 <= x2 <= 80 and 1 <= y1 <= y2 <= 25 (cursor to its top-left); otherwise
// nothing changes. Returns whether it was taken.
bool SetConsoleWindow(int x1, int y1, int x2, int y2);
WindowRect ConsoleWindow();

// Relative to the window; a position outside it is ignored.
void GotoXY(int x, int y);
int WhereX();
int WhereY();

void ClearWindow();     // blanks in the current attribute, cursor to the top-left
void ClearToLineEnd();  // from the cursor to the window's right edge; the cursor stays

void SetTextAttr(std::uint8_t attr);
std::uint8_t TextAttr();
void SetTextForeground(std::uint8_t colour);  // bits 0-3 (and blink, for colours above 15)
void SetTextBackground(std::uint8_t colour);  // bits 4-6

// Writes at the cursor in the current attribute. A character written in the last column moves
// the cursor to column 1 of the next row at once; below the bottom row the window scrolls up,
// the new row blank in the current attribute. CR, LF, BS and BEL act as on a teletype.
void WriteText(std::string_view text);
void WriteChar(char ch);
// Right-aligned in `width` columns (no padding when the number is wider).
void WriteInt(long value, int width = 0);
void EndLine();

namespace console_detail {
// Program-wide on purpose: counts the changes of this program's window and attribute, so that
// a RunningNumber can tell inline that they are still those it wrote in.
extern std::uint32_t g_state_changes;
}  // namespace console_detail

// A number written at one place again and again, mostly one up from the last: a running count
// shown after every record of a long loop. Each Show leaves the screen and the cursor as
// GotoXY(x, y) then WriteInt(value, width) would, provided that nothing else wrote the
// number's cells since the last Show. While the place, the window, the attribute and the
// display page stay the same and the value is the last one plus one, a Show is a carry through
// the kept digits that stores only the digits that changed, and the cursor only when it moved;
// the common case, a last digit below 9, is inline.
class RunningNumber {
 public:
  void Show(int x, int y, long value, int width) {
    MachineState* m = Machine();
    if (valid_ && value > last_ && value - last_ == 1 && x == x_ && y == y_ && width == width_ &&
        state_changes_ == console_detail::g_state_changes && m == machine_ &&
        m->bios_data[kBiosVideoMode] == mode_ && digits_[kDigits - 1] != '9') {
      last_ = value;
      cells_[kCellBytes * (width_ - 1)] = static_cast<std::uint8_t>(++digits_[kDigits - 1]);
      if (m->bios_data[kBiosCursorPage0] != end_col_ || m->bios_data[kBiosCursorPage0 + 1] != row_)
        PlaceCursor(m);
      return;
    }
    ShowCarried(x, y, value, width);
  }

 private:
  static constexpr int kDigits = 24;
  void ShowCarried(int x, int y, long value, int width);
  [[gnu::cold]] void Remember(int x, int y, long value, int width);
  void PlaceCursor(MachineState* m) const;

  bool valid_ = false;
  int x_ = 0, y_ = 0, width_ = 0;
  long last_ = 0;
  std::uint32_t state_changes_ = 0;
  MachineState* machine_ = nullptr;
  std::uint8_t mode_ = 0;
  std::uint8_t* cells_ = nullptr;  // the first of the `width_` cells
  std::uint8_t end_col_ = 0;       // where the cursor is left
  std::uint8_t row_ = 0;
  char digits_[kDigits] = {};  // right-aligned; the number's first digit at digits_ + first_
  int first_ = 0;
};

// Keys. Looking again and again at an empty keyboard is waiting too: a terminal shows the
// screen at such looks (see console_services.cpp).
bool KeyAvailable();      // a key, or the second code of an extended key, waits
std::uint8_t ReadKey();   // waits; an extended key reads as 0, then its scan code
void WaitKeyAvailable();  // waits until KeyAvailable, consuming nothing

// Sound and time.
void Tone(int hz);
void Silence();
void Delay(int ms);

// Cursor shape: start line 0x20 hides the cursor, 6..7 is an underline.
void SetCursorShape(std::uint8_t start_line, std::uint8_t end_line);

std::uint8_t VideoMode();  // 7: monochrome text display, anything else colour

// The page-0 video cursor, 0-based column and row of the screen.
void GetVideoCursor(int* column, int* row);
void SetVideoCursor(int column, int row);
// Writes one cell at the video cursor; the cursor does not move.
void WriteCellAtCursor(std::uint8_t ch, std::uint8_t attr);
// Scrolls the rectangle (0-based, inclusive corners) up one row; its bottom row becomes
// blanks in `attr`. Cells outside it are left alone.
void ScrollRectUp(int left, int top, int right, int bottom, std::uint8_t attr);

std::uint16_t EquipmentListWord();

// Display memory, for the screen toolkit's direct writes.
std::uint8_t* ColourDisplayMemory();
std::uint8_t* MonoDisplayMemory();
std::uint8_t BiosDataByte(int offset);

// Resets this program's window, attribute and pending extended key (program start, tests).
void ResetConsoleState();

// Without a runner (unit tests), a wait that finds the keyboard buffer empty calls this
// handler, which pushes the next keys; a wait it leaves unanswered aborts the test.
void SetLocalWaitHandler(std::function<void(WaitKind)> handler);

}  // namespace pc
