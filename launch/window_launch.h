// The windowed launch: a child program whose console output is drawn inside one rectangle of
// the screen, in one attribute, scrolling inside it; also its swapping form.
#pragma once

#include <cstdint>
#include <string_view>

#include "launch/swap_launch.h"
#include "platform/dos/program.h"

namespace launch {

// The window of a run, 0-based and inclusive, and the output cursor.
struct ChildWindowRecord {
  std::uint8_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::uint8_t Attr = 7;
  std::uint8_t CursorColumn = 0, CursorRow = 0;
};

// A child's console output drawn in ChildWindow. A run makes one; while the run lasts, the
// console-output hook it installs (a plain procedure, as the console services take it) hands
// every request to that one.
class ChildWindowOutput {
 public:
  ChildWindowRecord ChildWindow;
  // Where the requests not drawn here go: the handler installed when the run began.
  pc::ConsoleOutputHandler Next = pc::SystemConsoleOutput;

  // Takes the video cursor into ChildWindow and makes it the output cursor.
  void ClampCursorToWindow();
  // Character, direct and string output and writes to handles 1 and 2 are drawn in
  // ChildWindow; every other request goes to Next.
  void DosOutputHook(pc::ConsoleOutputRequest& request);
  void WindowOutChar(std::uint8_t ch);
  void WindowPutChar(std::uint8_t ch);

 private:
  void MoveVideoCursor() const;
  void ScrollWindowUp() const;
};

// Corners not usable (x1 > x2, y1 > y2, x1 or y1 below 1): nothing is done.
inline constexpr std::uint16_t kBadWindow = 99;

struct WindowRun {
  // status1 | status2: 0 when the child was started and ended with 0; kBadWindow for unusable
  // corners.
  std::uint16_t result = 0;
  std::uint16_t status1 = 0;  // the platform's start error: 0 when started, else a disk result
  std::uint16_t status2 = 0;  // the child's exit code
};

// Runs `program` (a DOS path used as given) with `parameters` as its command tail while the
// child's console output goes into the window (x1,y1)-(x2,y2), 1-based, in `attr`. The
// console window and text attribute are left as they are.
WindowRun RunInWindow(std::string_view program, std::string_view parameters, std::uint8_t x1,
                      std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t attr);

// The windowed unit's swapping launch; the corners are taken as given.
std::uint16_t RunSwappedInWindow(SwapAreas& areas, std::string_view program,
                                 std::string_view parameters, std::uint8_t x1, std::uint8_t y1,
                                 std::uint8_t x2, std::uint8_t y2, std::uint8_t attr);

void ReleaseWindowSwapArea();
void RegisterWindowCleanup(SwapAreas& areas);

// The start-up registration of both units' clean-ups (windowed first, then plain), made before
// anything else of a program that links the launchers.
void RegisterCleanups(SwapAreas& areas);

}  // namespace launch
