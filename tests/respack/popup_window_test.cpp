// The pop-up window on a local machine: its fields, what it paints, and what hiding puts back.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/console_services.h"
#include "platform/dos/heap.h"
#include "platform/machine/machine.h"
#include "respack/respack.h"
#include "screen/screen.h"

namespace {

std::uint8_t* Cell(int column, int row) {
  return screen::Toolkit.ScreenPtr + screen::RowOffset[row - 1] + 2 * (column - 1);
}

TEST(PopupWindow, SavesItsAreaPaintsAndPutsItBack) {
  pc::UseLocalMachine(pc::kColourMode);
  pc::ResetConsoleState();
  pc::SetHeapLimitBytes(0);
  screen::ResetToolkit();
  screen::InitScreen();
  // A screen where every cell differs, so a misplaced restore shows.
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      Cell(column, row)[0] = static_cast<std::uint8_t>('!' + (column + row) % 90);
      Cell(column, row)[1] = static_cast<std::uint8_t>(column * 3 + row);
    }
  std::string before(reinterpret_cast<const char*>(screen::Toolkit.ScreenPtr), screen::kPageBytes);
  std::uint32_t heap_before = pc::HeapUsedBytes();
  const respack::Colours colours;
  {
    respack::PopupWindow popup(25, 10, 55, 14);
    EXPECT_EQ(popup.Width, 30);
    EXPECT_EQ(popup.Height, 4);
    EXPECT_EQ(popup.BufferSize, 396);
    EXPECT_EQ(pc::HeapUsedBytes() - heap_before, pc::BlockCost(396));
    popup.DrawPopup(colours);
    EXPECT_EQ(Cell(25, 10)[0], 0xD5);
    EXPECT_EQ(Cell(54, 14)[0], 0xBE);
    EXPECT_EQ(Cell(55, 12)[1],
              static_cast<std::uint8_t>(
                  before[screen::RowOffset[11] + 2 * 54 + 1]));  // right of the box: untouched
    EXPECT_EQ(Cell(23, 15)[1], colours.ShadowAttr);
    pc::WindowRect w = pc::ConsoleWindow();
    EXPECT_EQ(w.x1, 26);
    EXPECT_EQ(w.y1, 11);
    EXPECT_EQ(w.x2, 54);
    EXPECT_EQ(w.y2, 13);
    popup.ClosePopup();
    EXPECT_EQ(popup.Buffer, nullptr);
    EXPECT_EQ(pc::HeapUsedBytes(), heap_before);
  }  // the destructor after ClosePopup does nothing more
  std::string after(reinterpret_cast<const char*>(screen::Toolkit.ScreenPtr), screen::kPageBytes);
  // Everything is back but the shadow's left strip, columns 23-24 of rows 11-15, which lies
  // outside the saved area and keeps the shadow colour.
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      std::size_t at = screen::RowOffset[row - 1] + 2 * (column - 1);
      bool strip = (column == 23 || column == 24) && row >= 11 && row <= 15;
      ASSERT_EQ(after[at], before[at]) << column << "," << row;
      if (strip) {
        ASSERT_EQ(static_cast<std::uint8_t>(after[at + 1]), colours.ShadowAttr)
            << column << "," << row;
      } else {
        ASSERT_EQ(after[at + 1], before[at + 1]) << column << "," << row;
      }
    }
}

}  // namespace
