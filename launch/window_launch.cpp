// The windowed launch: the output handler that draws a child's console output inside its
// window, the run around it, and the windowed unit's swapping launch and clean-up.
#include "launch/window_launch.h"

#include "platform/dos/console_services.h"

namespace launch {
namespace {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// The chain calls ReleaseWindowSwapArea bare.
UnitCleanup g_window_cleanup{&SwapAreas::WindowSwap};
// The output of the run in progress: the console services call the hook bare.
ChildWindowOutput* g_active = nullptr;

void ActiveOutputHook(pc::ConsoleOutputRequest& request) { g_active->DosOutputHook(request); }

// Installs the hook for `output` until it goes.
class HookedRun {
 public:
  explicit HookedRun(ChildWindowOutput& output) {
    output.Next = pc::GetConsoleOutputHook();
    g_active = &output;
    pc::SetConsoleOutputHook(ActiveOutputHook);
  }
  ~HookedRun() {
    pc::SetConsoleOutputHook(g_active->Next);
    g_active = nullptr;
  }
  HookedRun(const HookedRun&) = delete;
  HookedRun& operator=(const HookedRun&) = delete;
};

ChildWindowRecord WindowOf(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                           std::uint8_t attr) {
  ChildWindowRecord window;
  window.Left = static_cast<std::uint8_t>(x1 - 1);
  window.Top = static_cast<std::uint8_t>(y1 - 1);
  window.Right = static_cast<std::uint8_t>(x2 - 1);
  window.Bottom = static_cast<std::uint8_t>(y2 - 1);
  window.Attr = attr;
  return window;
}

}  // namespace

void ChildWindowOutput::MoveVideoCursor() const {
  pc::SetVideoCursor(ChildWindow.CursorColumn, ChildWindow.CursorRow);
}

void ChildWindowOutput::ScrollWindowUp() const {
  pc::ScrollRectUp(ChildWindow.Left, ChildWindow.Top, ChildWindow.Right, ChildWindow.Bottom,
                   ChildWindow.Attr);
}

void ChildWindowOutput::ClampCursorToWindow() {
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

void ChildWindowOutput::WindowPutChar(std::uint8_t ch) {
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

void ChildWindowOutput::WindowOutChar(std::uint8_t ch) {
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

void ChildWindowOutput::DosOutputHook(pc::ConsoleOutputRequest& request) {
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
  Next(request);
}

WindowRun RunInWindow(std::string_view program, std::string_view parameters, std::uint8_t x1,
                      std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t attr) {
  if (x1 > x2 || y1 > y2 || x1 < 1 || y1 < 1) return {kBadWindow, 0, 0};
  ChildWindowOutput output;
  output.ChildWindow = WindowOf(x1, y1, x2, y2, attr);
  output.ClampCursorToWindow();
  HookedRun hooked(output);
  pc::ProgramRun run = pc::RunProgram(program, parameters);
  // Each run states its own outcome: a failure of one run does not stick to the next.
  WindowRun result;
  result.status1 = static_cast<std::uint16_t>(run.error);
  result.status2 = static_cast<std::uint16_t>(run.exit_code);
  result.result = result.status1 | result.status2;
  return result;
}

std::uint16_t RunSwappedInWindow(SwapAreas& areas, std::string_view program,
                                 std::string_view parameters, std::uint8_t x1, std::uint8_t y1,
                                 std::uint8_t x2, std::uint8_t y2, std::uint8_t attr) {
  ChildWindowOutput output;
  output.ChildWindow = WindowOf(x1, y1, x2, y2, attr);
  output.ClampCursorToWindow();
  HookedRun hooked(output);
  return RunSwappedWith(areas.WindowSwap, program, parameters);
}

void ReleaseWindowSwapArea() { ReleaseUnit(g_window_cleanup); }
void RegisterWindowCleanup(SwapAreas& areas) {
  RegisterUnit(g_window_cleanup, areas, ReleaseWindowSwapArea);
}

void RegisterCleanups(SwapAreas& areas) {
  RegisterWindowCleanup(areas);
  RegisterExecCleanup(areas);
}

}  // namespace launch
