// The windowed launch: a child program whose console output is drawn inside one rectangle of
// the screen, in one attribute, scrolling inside it; also its swapping form.
#pragma once

#include <cstdint>
#include <string_view>

#include "launch/swap_launch.h"
#include "platform/dos/program.h"

namespace launch {

// The window of the current (or last) run, 0-based and inclusive, and the output cursor.
struct ChildWindowRecord {
  std::uint8_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::uint8_t Attr = 7;
  std::uint8_t CursorColumn = 0, CursorRow = 0;
};
extern ChildWindowRecord ChildWindow;

// Corners not usable (x1 > x2, y1 > y2, x1 or y1 below 1): nothing is done.
inline constexpr std::uint16_t kBadWindow = 99;

// Runs `program` (a DOS path used as given) with `parameters` as its command tail while the
// child's console output goes into the window (x1,y1)-(x2,y2), 1-based, in `attr`.
// Afterwards status1 holds the platform's start error (0 when the child was started, else a
// disk result code such as 2 for a missing file) and status2 the child's exit code; the result
// is their OR, so 0 means the child was started and ended with 0. 99 for unusable corners.
// The console window and text attribute are left as they are.
std::uint16_t RunInWindow(std::string_view program, std::string_view parameters, std::uint8_t x1,
                          std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t attr,
                          std::uint16_t& status1, std::uint16_t& status2);

// Takes the video cursor into ChildWindow and makes it the output cursor.
void ClampCursorToWindow();

// The console-output handler of a run: character, direct and string output and writes to
// handles 1 and 2 are drawn in ChildWindow; every other request goes to the handler that was
// installed before the run.
void DosOutputHook(pc::ConsoleOutputRequest& request);
void WindowOutChar(std::uint8_t ch);
void WindowPutChar(std::uint8_t ch);

// The windowed unit's swap area and its swapping launch; the corners are taken as given.
extern SwapArea WindowSwap;
std::uint16_t RunSwappedInWindow(std::string_view program, std::string_view parameters,
                                 std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                                 std::uint8_t attr);

void ReleaseWindowSwapArea();
void RegisterWindowCleanup();

// The start-up registration of both units' clean-ups (windowed first, then plain), made before
// anything else of a program that links the launchers.
void RegisterCleanups();

}  // namespace launch
