// The windowed launch: the output handler that draws a child's console output inside
// ChildWindow, the run around it, and the windowed unit's swapping launch and clean-up.
#include "launch/window_launch.h"

#include "platform/dos/console_services.h"

namespace launch {

ChildWindowRecord ChildWindow;
SwapArea WindowSwap;

namespace {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// The handler found installed when the run began; requests not drawn here go to it.
pc::ConsoleOutputHandler g_kept_handler = pc::SystemConsoleOutput;
pc::ExitProcedure g_window_next = nullptr;
bool g_window_registered = false;

void MoveVideoCursor() { pc::SetVideoCursor(ChildWindow.CursorColumn, ChildWindow.CursorRow); }

void ScrollWindowUp() {
  pc::ScrollRectUp(ChildWindow.Left, ChildWindow.Top, ChildWindow.Right, ChildWindow.Bottom,
                   ChildWindow.Attr);
}

void InstallHook() {
  g_kept_handler = pc::GetConsoleOutputHook();
  pc::SetConsoleOutputHook(DosOutputHook);
}

void RemoveHook() { pc::SetConsoleOutputHook(g_kept_handler); }

void FillChildWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                     std::uint8_t attr) {
  ChildWindow.Left = static_cast<std::uint8_t>(x1 - 1);
  ChildWindow.Top = static_cast<std::uint8_t>(y1 - 1);
  ChildWindow.Right = static_cast<std::uint8_t>(x2 - 1);
  ChildWindow.Bottom = static_cast<std::uint8_t>(y2 - 1);
  ChildWindow.Attr = attr;
}

}  // namespace

void ClampCursorToWindow() {
  int column = 0;
  int row = 0;
  pc::GetVideoCursor(&column, &row);
  if (row < ChildWindow.Top) row = ChildWindow.Top;
  if (column < ChildWindow.Left) column = ChildWindow.Left;
  if (row > ChildWindow.Bottom) row = ChildWindow.Bottom;
  if (column > ChildWindow.Right) column = ChildWindow.Right;
  ChildWindow.CursorColumn = static_cast<std::uint8_t>(column);
  ChildWindow.CursorRow = static_cast<std::uint8_t>(row);
  MoveVideoCursor();
}

void WindowPutChar(std::uint8_t ch) {
  // A window reaching past the screen's edge loses the cells beyond it; the video cursor
  // cannot stand there, and writing at it would hit another cell.
  if (ChildWindow.CursorColumn < kScreenColumns && ChildWindow.CursorRow < kScreenRows) {
    MoveVideoCursor();
    pc::WriteCellAtCursor(ch, ChildWindow.Attr);
  }
  if (ChildWindow.CursorColumn < ChildWindow.Right) {
    ++ChildWindow.CursorColumn;
    return;
  }
  // The line is full: wrap at once, even when nothing more follows.
  if (ChildWindow.CursorRow < ChildWindow.Bottom) {
    ++ChildWindow.CursorRow;
  } else {
    ScrollWindowUp();
  }
  ChildWindow.CursorColumn = ChildWindow.Left;
}

void WindowOutChar(std::uint8_t ch) {
  switch (ch) {
    case 7:  // bell: silent, no cell
      return;
    case 8:
      if (ChildWindow.CursorColumn > ChildWindow.Left) {
        --ChildWindow.CursorColumn;
        MoveVideoCursor();
        pc::WriteCellAtCursor(' ', ChildWindow.Attr);
      }
      return;
    case 9: {
      // To the next multiple of 8 columns from the window's left edge, counted before any wrap.
      auto n =
          static_cast<std::uint8_t>(((ChildWindow.CursorColumn - ChildWindow.Left + 8) & 0xF8) +
                                    ChildWindow.Left - ChildWindow.CursorColumn);
      for (int i = 0; i < n; ++i) {
        WindowPutChar(' ');
        MoveVideoCursor();
      }
      return;
    }
    case 10:
      if (ChildWindow.CursorRow < ChildWindow.Bottom) {
        ++ChildWindow.CursorRow;
        MoveVideoCursor();
      } else {
        ScrollWindowUp();
      }
      return;
    case 13:
      ChildWindow.CursorColumn = ChildWindow.Left;
      MoveVideoCursor();
      return;
    default:  // every other byte shows as its glyph
      WindowPutChar(ch);
      MoveVideoCursor();
      return;
  }
}

void DosOutputHook(pc::ConsoleOutputRequest& request) {
  switch (request.function) {
    case pc::kConsoleCharOut:
      WindowOutChar(request.character);
      return;
    case pc::kConsoleDirectIo:
      if (request.character == 0xFF) break;  // an input request
      WindowOutChar(request.character);
      return;
    case pc::kConsoleStringOut:
      if (request.data != nullptr) {
        for (const std::uint8_t* p = request.data; *p != '$'; ++p) WindowOutChar(*p);
      }
      return;
    case pc::kConsoleWrite:
      if (request.handle != 1 && request.handle != 2) break;
      for (std::size_t i = 0; i < request.count && request.data != nullptr; ++i)
        WindowOutChar(request.data[i]);
      request.written = request.count;
      return;
    default:
      break;
  }
  g_kept_handler(request);
}

std::uint16_t RunInWindow(std::string_view program, std::string_view parameters, std::uint8_t x1,
                          std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t attr,
                          std::uint16_t& status1, std::uint16_t& status2) {
  if (x1 > x2 || y1 > y2 || x1 < 1 || y1 < 1) return kBadWindow;
  FillChildWindow(x1, y1, x2, y2, attr);
  ClampCursorToWindow();
  InstallHook();
  pc::ProgramRun run = pc::RunProgram(program, parameters);
  // Each run states its own outcome: a failure of one run does not stick to the next.
  status1 = static_cast<std::uint16_t>(run.error);
  status2 = static_cast<std::uint16_t>(run.exit_code);
  std::uint16_t result = status1 | status2;
  RemoveHook();
  return result;
}

std::uint16_t RunSwappedInWindow(std::string_view program, std::string_view parameters,
                                 std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                                 std::uint8_t attr) {
  FillChildWindow(x1, y1, x2, y2, attr);
  ClampCursorToWindow();
  InstallHook();
  std::uint16_t result = RunSwappedWith(WindowSwap, program, parameters);
  RemoveHook();
  return result;
}

void ReleaseWindowSwapArea() {
  pc::SetExitProc(g_window_next);  // the chain goes on after this one
  ReleaseSwapArea(WindowSwap);
}

void RegisterWindowCleanup() {
  if (g_window_registered) return;  // registered twice, the chain would call itself forever
  g_window_registered = true;
  g_window_next = pc::ExitProc();
  pc::SetExitProc(ReleaseWindowSwapArea);
}

void RegisterCleanups() {
  RegisterWindowCleanup();
  RegisterExecCleanup();
}

}  // namespace launch
