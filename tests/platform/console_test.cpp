// Console services on a local machine: wrapping, scrolling, windows, keys.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/dos/console_services.h"
#include "platform/machine/machine.h"
#include "tests/support/display_cells.h"

namespace {

using testing_support::CellAttr;
using testing_support::CellChar;
using testing_support::CellText;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    pc::ResetConsoleState();
    pc::SetLocalWaitHandler(nullptr);
  }
};

TEST_F(ConsoleTest, RejectedWindowsChangeNothing) {
  ASSERT_TRUE(pc::SetConsoleWindow(10, 10, 70, 14));
  struct Case {
    int x1, y1, x2, y2;
  };
  for (Case c : {Case{0, 1, 80, 25}, Case{1, 0, 80, 25}, Case{1, 1, 81, 25}, Case{1, 1, 80, 26},
                 Case{11, 1, 10, 25}, Case{1, 11, 80, 10}}) {
    EXPECT_FALSE(pc::SetConsoleWindow(c.x1, c.y1, c.x2, c.y2))
        << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
    pc::WindowRect w = pc::ConsoleWindow();
    EXPECT_EQ(w.x1, 10);
    EXPECT_EQ(w.y2, 14);
  }
  EXPECT_TRUE(pc::SetConsoleWindow(5, 5, 5, 5));  // one cell is a window
}

TEST_F(ConsoleTest, WritingInTheLastColumnWrapsAtOnce) {
  pc::SetConsoleWindow(8, 6, 72, 8);  // 65 columns, 3 rows
  pc::SetTextAttr(0x70);
  pc::GotoXY(1, 3);
  pc::WriteText(std::string(65, 'x'));
  // The 65th character filled row 3 and scrolled the area: the text is now on row 2 (screen 7)
  // and row 3 is blank in the current attribute.
  EXPECT_EQ(CellText(7, 8, 72), std::string(65, 'x'));
  EXPECT_EQ(CellText(8, 8, 72), std::string(65, ' '));
  EXPECT_EQ(CellAttr(8, 8), 0x70);
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 3);
  // Outside the window nothing moved.
  EXPECT_EQ(CellChar(7, 7), ' ');
  EXPECT_EQ(CellChar(73, 7), ' ');
}

TEST_F(ConsoleTest, ShortTextsUpToTheEdgeThenTheWrap) {
  pc::SetConsoleWindow(8, 6, 72, 8);
  pc::SetTextAttr(0x1E);
  pc::GotoXY(60, 1);
  pc::WriteText("abcde");  // screen columns 67-71: one short of the edge
  EXPECT_EQ(CellText(6, 66, 72), " abcde ");
  EXPECT_EQ(CellAttr(71, 6), 0x1E);
  EXPECT_EQ(pc::WhereX(), 65);
  pc::WriteText("f");  // the last column: the cursor goes on to the next row
  EXPECT_EQ(CellChar(72, 6), 'f');
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 2);
  pc::WriteText("xy\rz");  // a control character in a short text still acts
  EXPECT_EQ(CellText(7, 8, 9), "zy");
  EXPECT_EQ(pc::WhereX(), 2);
}

TEST_F(ConsoleTest, ScrollingKeepsToTheWindowAndUsesTheCurrentAttribute) {
  for (int c = 1; c <= 80; ++c) pc::ColourDisplayMemory()[pc::CellOffset(c - 1, 12 - 1)] = '#';
  pc::SetConsoleWindow(10, 10, 70, 12);
  pc::SetTextAttr(0x1E);
  pc::WriteText("one\r\ntwo\r\nthree\r\nfour");
  EXPECT_EQ(CellText(10, 10, 12), "two");
  EXPECT_EQ(CellText(11, 10, 14), "three");
  EXPECT_EQ(CellText(12, 10, 14), "four ");
  EXPECT_EQ(CellAttr(20, 12), 0x1E);  // the new row's blanks
  EXPECT_EQ(CellChar(9, 12), '#');    // left of the window: untouched
  EXPECT_EQ(CellChar(71, 12), '#');
}

TEST_F(ConsoleTest, ClearToLineEndStopsAtTheWindowEdgeAndKeepsTheCursor) {
  for (int c = 1; c <= 80; ++c) pc::ColourDisplayMemory()[pc::CellOffset(c - 1, 3 - 1)] = '#';
  pc::SetConsoleWindow(5, 3, 20, 4);
  pc::GotoXY(4, 1);
  pc::SetTextAttr(0x70);
  pc::ClearToLineEnd();
  EXPECT_EQ(CellText(3, 5, 21), "###" + std::string(13, ' ') + "#");
  EXPECT_EQ(CellAttr(20, 3), 0x70);
  EXPECT_EQ(pc::WhereX(), 4);
  EXPECT_EQ(pc::WhereY(), 1);
}

TEST_F(ConsoleTest, IntegersAreRightAligned) {
  struct Case {
    long value;
    int width;
    const char* shown;
  };
  for (Case c :
       {Case{1234, 5, " 1234"}, Case{7, 1, "7"}, Case{123456, 3, "123456"}, Case{-42, 4, " -42"},
        Case{0, 0, "0"},
        Case{9, 70, "                                                                     9"}}) {
    pc::ClearWindow();
    pc::WriteInt(c.value, c.width);
    EXPECT_EQ(CellText(1, 1, static_cast<int>(std::string(c.shown).size())), c.shown) << c.value;
    EXPECT_EQ(pc::WhereX(), static_cast<int>(std::string(c.shown).size()) + 1);
  }
}

TEST_F(ConsoleTest, RunningCountsShowEveryNumberAsWritten) {
  // A count going up one at a time, across every carry, then jumps in both directions and the
  // ends of the range: each shows as its own decimal text.
  std::vector<long> values;
  for (long v = 0; v <= 100001; ++v) values.push_back(v);
  for (long v : {99L, 100L, 7L, 8L, -1L, 0L, 1L, -10L, -9L, 123456789L, LONG_MAX, LONG_MIN,
                 LONG_MIN + 1, LONG_MAX - 1, LONG_MAX, 0L})
    values.push_back(v);
  for (long v : values) {
    pc::GotoXY(3, 2);
    pc::WriteInt(v, 7);
    std::string digits = std::to_string(v);
    std::string shown = std::string(digits.size() < 7 ? 7 - digits.size() : 0, ' ') + digits;
    ASSERT_EQ(CellText(2, 3, 2 + static_cast<int>(shown.size())), shown) << v;
    ASSERT_EQ(pc::WhereX(), 3 + static_cast<int>(shown.size())) << v;
  }
}

// The screen and the cursor after each step of a script of counts, written by a RunningNumber
// or by GotoXY and WriteInt.
std::vector<std::string> CountScript(bool running) {
  pc::UseLocalMachine(pc::kColourMode);
  pc::ResetConsoleState();
  pc::RunningNumber number;
  std::vector<std::string> screens;
  auto show = [&](int x, int y, long value, int width) {
    if (running) {
      number.Show(x, y, value, width);
    } else {
      pc::GotoXY(x, y);
      pc::WriteInt(value, width);
    }
    int col = 0;
    int row = 0;
    pc::GetVideoCursor(&col, &row);
    screens.push_back(std::string(reinterpret_cast<const char*>(pc::ColourDisplayMemory()), 4000) +
                      static_cast<char>(col) + static_cast<char>(row));
  };
  pc::SetConsoleWindow(20, 5, 40, 9);
  for (long v = 0; v <= 10050; ++v) show(4, 2, v, 3);  // past the cells' width too
  pc::SetTextAttr(0x1E);
  for (long v = 10051; v < 10060; ++v) show(4, 2, v, 3);
  for (long v : {5L, 6L, 7L, -3L, -2L, -1L, 0L, 1L}) show(4, 2, v, 3);
  pc::SetConsoleWindow(10, 5, 40, 9);  // the same place in another window
  for (long v = 2; v < 12; ++v) show(4, 2, v, 3);
  for (long v = 12; v < 20; ++v) show(5, 3, v, 3);     // another place
  for (long v = 20; v < 30; ++v) show(5, 3, v, 6);     // another width
  for (long v = 95; v < 105; ++v) show(28, 1, v, 3);   // at the window's edge: wraps as text
  for (long v = 105; v < 110; ++v) show(40, 1, v, 3);  // outside the window: ignored
  pc::GotoXY(1, 1);
  for (long v = 110; v < 120; ++v) show(5, 3, v, 3);  // the cursor moved in between
  return screens;
}

TEST_F(ConsoleTest, RunningNumbersWriteWhatGotoAndWriteIntWrite) {
  std::vector<std::string> expected = CountScript(false);
  std::vector<std::string> running = CountScript(true);
  ASSERT_EQ(running.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(running[i], expected[i]) << i;
}

TEST_F(ConsoleTest, CountsReachingTheWindowEdgeWrapAsText) {
  pc::SetConsoleWindow(11, 4, 16, 6);  // 6 columns
  pc::GotoXY(3, 1);
  pc::WriteInt(41, 3);
  pc::WriteInt(42, 3);  // " 42" does not fit in the 2 columns left: wraps as text would
  EXPECT_EQ(CellText(4, 11, 16), "   41 ");
  EXPECT_EQ(CellText(5, 11, 12), "42");
  EXPECT_EQ(pc::WhereX(), 3);
  EXPECT_EQ(pc::WhereY(), 2);
}

TEST_F(ConsoleTest, GotoOutsideTheWindowIsIgnored) {
  pc::SetConsoleWindow(10, 10, 20, 12);
  pc::GotoXY(3, 2);
  pc::GotoXY(12, 1);
  pc::GotoXY(1, 4);
  pc::GotoXY(0, 1);
  EXPECT_EQ(pc::WhereX(), 3);
  EXPECT_EQ(pc::WhereY(), 2);
}

TEST_F(ConsoleTest, ExtendedKeysReadAsZeroThenScanCode) {
  pc::MachineState& m = *pc::Machine();
  pc::PushKey(m, {0, 68});  // F10
  pc::PushKey(m, {'a', 0x1E});
  EXPECT_TRUE(pc::KeyAvailable());
  EXPECT_EQ(pc::ReadKey(), 0);
  EXPECT_TRUE(pc::KeyAvailable());  // the scan code still waits
  EXPECT_EQ(pc::ReadKey(), 68);
  EXPECT_EQ(pc::ReadKey(), 'a');
  EXPECT_FALSE(pc::KeyAvailable());
}

TEST_F(ConsoleTest, KeyAvailableConsumesNothingAndWaitsReachTheHandler) {
  int waits = 0;
  pc::SetLocalWaitHandler([&](pc::WaitKind kind) {
    ++waits;
    EXPECT_EQ(kind, waits == 1 ? pc::WaitKind::kKeyAvailable : pc::WaitKind::kKeyRead);
    pc::PushKey(*pc::Machine(), {'y', 0x15});
  });
  EXPECT_FALSE(pc::KeyAvailable());
  pc::WaitKeyAvailable();
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(pc::KeyAvailable());
  EXPECT_EQ(pc::ReadKey(), 'y');  // the key the wait left unread
  EXPECT_EQ(pc::ReadKey(), 'y');  // a second wait
  EXPECT_EQ(waits, 2);
}

TEST_F(ConsoleTest, VideoCursorServicesLeaveOtherCellsAlone) {
  pc::SetVideoCursor(9, 9);
  pc::WriteCellAtCursor('Z', 0x4F);
  int col = 0;
  int row = 0;
  pc::GetVideoCursor(&col, &row);
  EXPECT_EQ(col, 9);
  EXPECT_EQ(row, 9);
  EXPECT_EQ(CellChar(10, 10), 'Z');
  EXPECT_EQ(CellAttr(10, 10), 0x4F);
  for (int r = 1; r <= 25; ++r)
    pc::ColourDisplayMemory()[pc::CellOffset(2, r - 1)] = static_cast<std::uint8_t>('a' + r);
  pc::ScrollRectUp(2, 9, 4, 13, 0x17);  // columns 3-5, rows 10-14
  EXPECT_EQ(CellChar(3, 10), 'a' + 11);
  EXPECT_EQ(CellChar(3, 13), 'a' + 14);
  EXPECT_EQ(CellChar(3, 14), ' ');
  EXPECT_EQ(CellAttr(3, 14), 0x17);
  EXPECT_EQ(CellChar(3, 9), 'a' + 9);    // above: untouched
  EXPECT_EQ(CellChar(3, 15), 'a' + 15);  // below: untouched
}

TEST(EquipmentWord, FloppyBits) {
  pc::UseLocalMachine(pc::kColourMode);
  pc::MachineState& m = *pc::Machine();
  pc::SetFloppyCount(m, 0);
  EXPECT_EQ(pc::EquipmentWord(m) & 0xC1, 0);
  pc::SetFloppyCount(m, 1);
  EXPECT_EQ(pc::EquipmentWord(m) & 0xC1, 0x01);
  pc::SetFloppyCount(m, 2);
  EXPECT_EQ(pc::EquipmentWord(m) & 0xC1, 0x41);
}

}  // namespace
