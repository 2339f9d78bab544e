// The window output rules of the launcher, on a local machine: the handler is fed console
// requests as a child's service calls would make them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launch/window_launch.h"
#include "platform/dos/console_services.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"
#include "tests/support/display_cells.h"

namespace {

using testing_support::CellAttr;
using testing_support::CellChar;
using testing_support::CellText;

// The output of one run, as the launch makes it; the tests feed it what a child would print.
launch::ChildWindowOutput& Output() {
  static launch::ChildWindowOutput output;
  return output;
}

class WindowOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    pc::ResetConsoleState();
    pc::SetLocalWaitHandler(nullptr);
    // A screen of dots in attribute 0x1E, so that every cell the handler touches shows.
    for (std::size_t i = 0; i < pc::kPageBytes; i += pc::kCellBytes) {
      pc::ColourDisplayMemory()[i] = '.';
      pc::ColourDisplayMemory()[i + 1] = 0x1E;
    }
    // The installer's status window, cursor at its top-left as after clearing it.
    Output().ChildWindow = {9, 9, 69, 13, 7, 0, 0};
    pc::SetVideoCursor(9, 9);
    Output().ClampCursorToWindow();
  }

  static void Write(const std::string& bytes, int handle = 1) {
    pc::ConsoleOutputRequest r;
    r.function = pc::kConsoleWrite;
    r.handle = handle;
    r.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    r.count = bytes.size();
    Output().DosOutputHook(r);
    EXPECT_EQ(r.written, bytes.size());
  }
  static std::string Blank(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
  // The cursor, 1-based; handler and video cursor must agree.
  static std::pair<int, int> Cursor() {
    int col = 0, row = 0;
    pc::GetVideoCursor(&col, &row);
    EXPECT_EQ(col, Output().ChildWindow.CursorColumn);
    EXPECT_EQ(row, Output().ChildWindow.CursorRow);
    return {col + 1, row + 1};
  }
  // Rows 10-14 blanked in attribute 7, as the installer clears its status window.
  static void ClearStatusWindow() {
    pc::SetConsoleWindow(10, 10, 70, 14);
    pc::SetTextAttr(7);
    pc::ClearWindow();
    pc::SetVideoCursor(9, 9);
    Output().ClampCursorToWindow();
  }
};

TEST_F(WindowOutput, CarriageReturnAndLineFeedStartTheNextRowAtTheLeftEdge) {
  ClearStatusWindow();
  Write("abc\r\nde");
  EXPECT_EQ(CellText(10, 10, 13), "abc ");
  EXPECT_EQ(CellText(11, 10, 12), "de ");
  for (int c = 10; c <= 12; ++c) EXPECT_EQ(CellAttr(c, 10), 7);
  EXPECT_EQ(Cursor(), std::make_pair(12, 11));
  // A line feed alone keeps the column.
  Write("\nf");
  EXPECT_EQ(CellChar(12, 12), 'f');
  EXPECT_EQ(CellChar(9, 10), '.');
}

TEST_F(WindowOutput, TheLastColumnWrapsAtOnce) {
  ClearStatusWindow();
  Write(std::string(60, 'x') + "Y");
  EXPECT_EQ(CellChar(70, 10), 'Y');
  EXPECT_EQ(CellChar(71, 10), '.');
  EXPECT_EQ(Cursor(), std::make_pair(10, 11));
  Write("\r\nz");
  EXPECT_EQ(CellText(11, 10, 70), Blank(61));
  EXPECT_EQ(CellChar(10, 12), 'z');
}

TEST_F(WindowOutput, ALineFeedOnTheBottomRowScrollsTheWindowOnly) {
  Write("1\r\n2\r\n3\r\n4\r\n5");
  EXPECT_EQ(Cursor(), std::make_pair(11, 14));
  Write("\n");
  EXPECT_EQ(Cursor(), std::make_pair(11, 14));
  EXPECT_EQ(CellChar(10, 10), '2');
  EXPECT_EQ(CellChar(10, 13), '5');
  EXPECT_EQ(CellText(14, 10, 70), Blank(61));
  for (int c = 10; c <= 70; ++c) EXPECT_EQ(CellAttr(c, 14), 7);
  // Rows 10-13 beyond column 10 held dots; they moved up with the rows.
  EXPECT_EQ(CellText(10, 11, 70), std::string(60, '.'));
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (row >= 10 && row <= 14 && col >= 10 && col <= 70) continue;
      ASSERT_EQ(CellChar(col, row), '.') << col << "," << row;
      ASSERT_EQ(CellAttr(col, row), 0x1E) << col << "," << row;
    }
  }
  // Filling the bottom row's last column scrolls too.
  Write("\r" + std::string(61, 'w'));
  EXPECT_EQ(CellText(13, 10, 70), std::string(61, 'w'));
  EXPECT_EQ(CellText(14, 10, 70), Blank(61));
  EXPECT_EQ(Cursor(), std::make_pair(10, 14));
}

TEST_F(WindowOutput, TabsStopEveryEightColumnsFromTheWindowEdge) {
  struct Case {
    int start;    // window column before the tab
    int advance;  // columns it moves
  };
  for (Case c : {Case{0, 8}, Case{3, 5}, Case{8, 8}, Case{7, 1}, Case{15, 1}}) {
    ClearStatusWindow();
    Write(std::string(static_cast<std::size_t>(c.start), 'a') + "\t");
    EXPECT_EQ(Cursor(), std::make_pair(10 + c.start + c.advance, 10)) << c.start;
    EXPECT_EQ(CellText(10, 10 + c.start, 10 + c.start + c.advance - 1), Blank(c.advance));
  }
  // Near the right edge the count is kept across the wrap: window column 59 needs 5 blanks,
  // two on this row and three on the next.
  ClearStatusWindow();
  Write(std::string(59, 'a') + "\tb");
  EXPECT_EQ(CellChar(10 + 3, 11), 'b');
}

TEST_F(WindowOutput, BackspaceBlanksThePreviousCellButNeverLeavesTheRow) {
  ClearStatusWindow();
  Write("ab\b");
  EXPECT_EQ(Cursor(), std::make_pair(11, 10));
  EXPECT_EQ(CellText(10, 10, 11), "a ");
  Write("\b\b\b");
  EXPECT_EQ(Cursor(), std::make_pair(10, 10));
  Write("\r\nx\b\b");
  EXPECT_EQ(Cursor(), std::make_pair(10, 11));
  EXPECT_EQ(CellChar(70, 10), ' ');
}

TEST_F(WindowOutput, BellEmptyWritesAndGlyphs) {
  ClearStatusWindow();
  Write("\a");
  Write("");
  EXPECT_EQ(Cursor(), std::make_pair(10, 10));
  EXPECT_EQ(CellChar(10, 10), ' ');
  Write(std::string("\x01\x1b\x80\xfe\x00", 5));
  EXPECT_EQ(CellText(10, 10, 14), std::string("\x01\x1b\x80\xfe\x00", 5));
  EXPECT_EQ(CellAttr(14, 10), 7);
  EXPECT_EQ(Cursor(), std::make_pair(15, 10));
}

TEST_F(WindowOutput, CharacterDirectAndStringOutput) {
  ClearStatusWindow();
  pc::ConsoleOutputRequest r;
  r.function = pc::kConsoleCharOut;
  r.character = 'A';
  Output().DosOutputHook(r);
  r.function = pc::kConsoleDirectIo;
  r.character = 'B';
  Output().DosOutputHook(r);
  const std::uint8_t text[] = {'o', 'k', '$', 'n', 'o'};
  r.function = pc::kConsoleStringOut;
  r.data = text;
  Output().DosOutputHook(r);
  EXPECT_EQ(CellText(10, 10, 14), "ABok ");
  EXPECT_EQ(Cursor(), std::make_pair(14, 10));
}

TEST_F(WindowOutput, StandardErrorIsDrawnOtherHandlesReachTheirFiles) {
  ClearStatusWindow();
  Write("err", 2);
  EXPECT_EQ(CellText(10, 10, 12), "err");
  char name[] = "/tmp/launch-handle-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  pc::ConsoleOutputRequest r;
  r.function = pc::kConsoleWrite;
  r.handle = fd;
  const std::uint8_t bytes[] = {'f', 'i', 'l', 'e'};
  r.data = bytes;
  r.count = 4;
  Output().DosOutputHook(r);
  EXPECT_EQ(r.written, 4u);
  char back[8] = {};
  EXPECT_EQ(pread(fd, back, sizeof back, 0), 4);
  EXPECT_EQ(std::string(back), "file");
  close(fd);
  unlink(name);
  EXPECT_EQ(Cursor(), std::make_pair(13, 10));
  EXPECT_EQ(CellChar(13, 10), ' ');
}

TEST_F(WindowOutput, TheCursorIsTakenIntoTheWindow) {
  struct Case {
    int col, row;  // video cursor before, 0-based
    int want_col, want_row;
  };
  for (Case c :
       {Case{0, 0, 9, 9}, Case{79, 24, 69, 13}, Case{30, 11, 30, 11}, Case{5, 12, 9, 12}}) {
    pc::SetVideoCursor(c.col, c.row);
    Output().ClampCursorToWindow();
    EXPECT_EQ(Cursor(), std::make_pair(c.want_col + 1, c.want_row + 1)) << c.col << "," << c.row;
  }
}

TEST_F(WindowOutput, UnusableCornersStartNothing) {
  pc::ConsoleOutputHandler before = pc::GetConsoleOutputHook();
  launch::ChildWindowRecord window_before = Output().ChildWindow;
  struct Case {
    int x1, y1, x2, y2;
  };
  for (Case c :
       {Case{10, 10, 9, 14}, Case{10, 10, 70, 9}, Case{0, 10, 70, 14}, Case{10, 0, 70, 14}}) {
    launch::WindowRun run = launch::RunInWindow(
        "NOPROG.EXE", "", static_cast<std::uint8_t>(c.x1), static_cast<std::uint8_t>(c.y1),
        static_cast<std::uint8_t>(c.x2), static_cast<std::uint8_t>(c.y2), 7);
    EXPECT_EQ(run.result, 99);
    EXPECT_EQ(run.status1, 0);
    EXPECT_EQ(run.status2, 0);
    EXPECT_EQ(pc::GetConsoleOutputHook(), before);
    EXPECT_EQ(Output().ChildWindow.Left, window_before.Left);
    EXPECT_EQ(Output().ChildWindow.Bottom, window_before.Bottom);
    EXPECT_EQ(pc::LastRunError(), 0) << "a program run was attempted";
  }
}

TEST_F(WindowOutput, SwappingLaunchesWithoutASwapAreaStartNothing) {
  pc::ConsoleOutputHandler before = pc::GetConsoleOutputHook();
  launch::SwapAreas areas;
  EXPECT_FALSE(areas.ExecSwap.SwapInEms || areas.ExecSwap.SwapInFile);
  EXPECT_FALSE(areas.WindowSwap.SwapInEms || areas.WindowSwap.SwapInFile);
  EXPECT_EQ(areas.ExecSwap.SwapBytes, 0u);
  EXPECT_EQ(launch::RunSwapped(areas, "NOPROG.EXE", ""), 1);
  EXPECT_EQ(launch::RunSwappedInWindow(areas, "NOPROG.EXE", "", 10, 10, 70, 14, 7), 1);
  EXPECT_EQ(pc::GetConsoleOutputHook(), before);
  // An expanded-memory area cannot be mapped here, and a swap file whose handle is not open
  // cannot be positioned: neither starts a child.
  launch::SwapArea ems;
  ems.SwapInEms = true;
  ems.SwapBytes = 40000;
  EXPECT_EQ(launch::RunSwappedWith(ems, "NOPROG.EXE", ""), 1);
  launch::SwapArea file;
  file.SwapInFile = true;
  file.SwapFileHandle = 999;
  EXPECT_EQ(launch::RunSwappedWith(file, "NOPROG.EXE", ""), 1);
  EXPECT_EQ(pc::LastRunError(), 0) << "a program run was attempted";
  EXPECT_FALSE(launch::EmsPresent());
  EXPECT_EQ(launch::EmsPageFrame(), 0);
  EXPECT_EQ(launch::EmsAllocate(3), 0xFFFF);
}

}  // namespace
