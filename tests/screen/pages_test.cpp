// Toolkit state, adapter detection, pages, page copies and rectangles.
#include <array>
#include <vector>

#include "console/utilities.h"
#include "platform/dos/heap.h"
#include "tests/screen/screen_fixture.h"

namespace screen_test {
namespace {

using PagesTest = ScreenFixture;

// Each pass selects a new machine in place of the fixture's colour one and resets the toolkit, so
// InitScreen has to work out the adapter and allocate its pages afresh for each mode.
TEST_F(PagesTest, InitScreenFollowsTheVideoMode) {
  for (std::uint8_t mode : {pc::kMonoMode, pc::kColourMode}) {
    pc::UseLocalMachine(mode);
    screen::ResetToolkit();
    screen::InitScreen();
    EXPECT_EQ(screen::IsMonochrome(), mode == pc::kMonoMode);
    EXPECT_EQ(screen::Toolkit.ScreenPtr,
              mode == pc::kMonoMode ? pc::MonoDisplayMemory() : pc::ColourDisplayMemory());
    // Both pages must exist and be separate blocks. If they shared one, a saved screen would be
    // overwritten by work-page painting, and the two releases below would free the same block
    // twice.
    ASSERT_NE(screen::Toolkit.WorkPage, nullptr);
    ASSERT_NE(screen::Toolkit.SavedPage, nullptr);
    EXPECT_NE(screen::Toolkit.WorkPage, screen::Toolkit.SavedPage);
    pc::ReleaseBlock(screen::Toolkit.WorkPage);
    pc::ReleaseBlock(screen::Toolkit.SavedPage);
  }
}

TEST_F(PagesTest, RefusedSavedPageStaysNullAndItsOperationsDoNothing) {
  // Room for one page only: the second allocation (SavedPage) fails into null.
  pc::SetHeapErrorHandler(console::HeapErrorNil);
  // The 100 bytes left after the first page are far too few for a second.
  pc::SetHeapLimitBytes(screen::kPageBytes + 100);
  screen::InitScreen();
  // Both heap settings go back before the first ASSERT, which leaves the test when it fails, so
  // they cannot carry over into later tests.
  pc::SetHeapLimitBytes(0);
  pc::SetHeapErrorHandler(nullptr);
  ASSERT_NE(screen::Toolkit.WorkPage, nullptr);
  EXPECT_EQ(screen::Toolkit.SavedPage, nullptr);

  // With SavedPage null, ShowSavedPage must leave the screen as it is, while SaveScreen must still
  // copy the screen to the work page.
  std::vector<std::uint8_t> before(Screen(), Screen() + screen::kPageBytes);
  screen::ShowSavedPage();
  screen::SaveScreen();  // fills the work page, skips the missing saved page
  EXPECT_TRUE(std::equal(before.begin(), before.end(), Screen()));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), screen::Toolkit.WorkPage));
  pc::ReleaseBlock(screen::Toolkit.WorkPage);
}

// The machine from SetUp counts as an active VGA without any change to its BIOS bytes. The pages
// follow each other in display memory, 4000 bytes apart, so nothing here is released to the heap.
TEST_F(PagesTest, DetectVideoPagesOnAnActiveVgaUsesThePagesBehindTheScreen) {
  screen::ResetToolkit();
  screen::DetectVideoPages();
  std::uint8_t* colour = pc::ColourDisplayMemory();
  EXPECT_EQ(screen::Toolkit.ScreenPtr, colour);
  EXPECT_EQ(screen::Toolkit.WorkPage, colour + 4000);
  EXPECT_EQ(screen::Toolkit.SavedPage, colour + 8000);
  EXPECT_EQ(screen::Toolkit.ExtraPage, colour + 12000);
}

TEST_F(PagesTest, DetectVideoPagesWithoutAnActiveVgaLeavesNoWorkPage) {
  struct Case {
    std::uint8_t ega_info;
    std::uint8_t mode;
  };
  // The cases pair a zero and a nonzero EGA byte with each of the two modes.
  for (Case c : {Case{0x00, pc::kMonoMode}, Case{0x00, pc::kColourMode}, Case{0x68, pc::kMonoMode},
                 Case{0x08, pc::kColourMode}}) {
    SCOPED_TRACE(testing::Message() << "ega " << int(c.ega_info) << " mode " << int(c.mode));
    pc::Machine()->bios_data[pc::kBiosEgaInfo] = c.ega_info;
    pc::Machine()->bios_data[pc::kBiosVideoMode] = c.mode;
    // A buffer of the test's own gives SavedPage a known address, so the check below can tell a
    // pointer left alone from one cleared or replaced.
    std::array<std::uint8_t, 4000> saved{};
    screen::Toolkit.SavedPage = saved.data();
    screen::Toolkit.ExtraPage = nullptr;
    screen::DetectVideoPages();
    EXPECT_EQ(screen::Toolkit.WorkPage, nullptr);
    EXPECT_EQ(screen::Toolkit.SavedPage, saved.data());
    EXPECT_EQ(screen::Toolkit.ExtraPage, nullptr);
    EXPECT_EQ(screen::Toolkit.ScreenPtr,
              c.mode == pc::kMonoMode ? pc::MonoDisplayMemory() : pc::ColourDisplayMemory());
    // The work-page painters then do nothing.
    screen::PageWriteStr(1, 1, "abc");
    screen::PageDrawBox(1, 1, 80, 25, 0);
    screen::PageDrawShadow(1, 1, 10, 10, false);
    screen::ShowWorkPage();
  }
  // Checked once after the four passes: no painter given a null work page may have written behind
  // the visible page or around the fixture's buffer.
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(PagesTest, SetWindowRemembersTheCornersAndSetsTheConsoleWindow) {
  screen::SetWindow(26, 11, 54, 13);
  EXPECT_EQ(screen::Toolkit.WindowLeft, 26);
  EXPECT_EQ(screen::Toolkit.WindowTop, 11);
  EXPECT_EQ(screen::Toolkit.WindowRight, 54);
  EXPECT_EQ(screen::Toolkit.WindowBottom, 13);
  pc::WindowRect w = pc::ConsoleWindow();
  EXPECT_EQ(w.x1, 26);
  EXPECT_EQ(w.y1, 11);
  EXPECT_EQ(w.x2, 54);
  EXPECT_EQ(w.y2, 13);
  // A window the console refuses is still remembered.
  screen::SetWindow(50, 1, 40, 1);
  // Columns 50 to 40 run backwards, so the console keeps the left edge 26 of the first call while
  // the toolkit already holds 50.
  EXPECT_EQ(screen::Toolkit.WindowLeft, 50);
  EXPECT_EQ(pc::ConsoleWindow().x1, 26);
}

TEST_F(PagesTest, ClearPageFillsBlanksInDrawAttr) {
  screen::Toolkit.DrawAttr = 0x121E;  // only the low byte paints
  screen::ClearPage(WorkPage());
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      // ASSERT stops at the first wrong cell; EXPECT could report up to 4000 failures, two for
      // each of the 2000 cells.
      ASSERT_EQ(PageChar(WorkPage(), c, r), ' ');
      ASSERT_EQ(PageAttr(WorkPage(), c, r), 0x1E);
    }
  }
  // A null page must be ignored.
  screen::ClearPage(nullptr);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(PagesTest, SaveScreenThenShowSavedPageRestoresTheScreen) {
  std::vector<std::uint8_t> saved(screen::kPageBytes);
  screen::Toolkit.SavedPage = saved.data();
  // Characters count up and wrap after 255, so cell 256 holds 0 again. Neighbouring cells differ,
  // which makes a shifted copy visible.
  for (int i = 0; i < 2000; ++i) Screen()[2 * i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> before(Screen(), Screen() + screen::kPageBytes);
  screen::SaveScreen();
  // SaveScreen fills the work page as well as the saved page.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), WorkPage()));
  screen::Toolkit.DrawAttr = 0x70;
  // The screen is altered after the save, so the last comparison holds only if ShowSavedPage
  // copies the page back.
  screen::WriteStr(1, 1, "painted over");
  screen::DrawShadow(1, 2, 80, 25, false);
  screen::ShowSavedPage();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), Screen()));
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(PagesTest, CopyPageCopiesSourceOntoDestination) {
  // SetUp fills the screen with 'x' and the work page with 'w', so they match only after a copy.
  screen::CopyPage(Screen(), WorkPage());
  EXPECT_TRUE(std::equal(Screen(), Screen() + screen::kPageBytes, WorkPage()));
  screen::CopyPage(nullptr, WorkPage());
  screen::CopyPage(WorkPage(), nullptr);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(PagesTest, SaveRectAndRestoreRectRoundTrip) {
  struct Case {
    int x1, y1, x2, y2;
    std::size_t bytes;
  };
  // Two bytes a cell: columns 25 to 57 are 33, rows 10 to 15 are 6, so 33 * 6 * 2 = 396. The
  // others are the two opposite corner cells, one full row and the full page.
  for (Case c : {Case{25, 10, 57, 15, 396}, Case{1, 1, 1, 1, 2}, Case{80, 25, 80, 25, 2},
                 Case{1, 7, 80, 7, 160}, Case{1, 1, 80, 25, 4000}}) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2);
    // Letters repeat every 26 cells and attributes every 7, so a pair comes back only after 182
    // cells and a misplaced row or column shows.
    for (int i = 0; i < 2000; ++i) {
      Screen()[2 * i] = static_cast<std::uint8_t>('A' + i % 26);
      Screen()[2 * i + 1] = static_cast<std::uint8_t>(i % 7);
    }
    std::vector<std::uint8_t> before(Screen(), Screen() + screen::kPageBytes);
    ASSERT_EQ(screen::RectBytes(c.x1, c.y1, c.x2, c.y2), c.bytes);
    std::vector<std::uint8_t> buffer(c.bytes);
    screen::SaveRect(c.x1, c.y1, c.x2, c.y2, buffer);
    // The buffer holds the rows packed, first cell first.
    EXPECT_EQ(buffer[0], PageChar(Screen(), c.x1, c.y1));
    EXPECT_EQ(buffer[1], PageAttr(Screen(), c.x1, c.y1));
    EXPECT_EQ(buffer[c.bytes - 2], PageChar(Screen(), c.x2, c.y2));
    if (c.y1 == c.y2 && c.x1 == 1 && c.x2 == 80) {
      // Only the case 1,7-80,7 gets here. A full-width row lies in one piece on the screen, so the
      // buffer must equal the 160 bytes from offset 6 * 160 = 960.
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), Screen() + pc::CellOffset(0, c.y1 - 1)));
    }
    // Neither '#' nor 0x4F occurs in the pattern, so each cell shows whether RestoreRect wrote it.
    FillPage(Screen(), '#', 0x4F);
    screen::RestoreRect(c.x1, c.y1, c.x2, c.y2, buffer);
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) {
        bool inside = col >= c.x1 && col <= c.x2 && r >= c.y1 && r <= c.y2;
        std::size_t at = pc::CellOffset(col - 1, r - 1);
        ASSERT_EQ(Screen()[at], inside ? before[at] : '#') << col << "," << r;
        ASSERT_EQ(Screen()[at + 1], inside ? before[at + 1] : 0x4F) << col << "," << r;
      }
    }
  }
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(PagesTest, RectanglesOutsideTheScreenOrShortBuffersAreRefused) {
  std::vector<std::uint8_t> before(Screen(), Screen() + screen::kPageBytes);
  struct Case {
    int x1, y1, x2, y2;
    std::size_t buffer_bytes;
  };
  // In order: a buffer one byte short of the 396 needed, column 0, column 81, row 26, columns
  // reversed and rows reversed. The last five have ample buffers, so the corners alone must cause
  // the refusal.
  for (Case c : {Case{25, 10, 57, 15, 395}, Case{0, 1, 5, 1, 100}, Case{1, 1, 81, 1, 400},
                 Case{1, 25, 1, 26, 100}, Case{5, 1, 4, 1, 100}, Case{1, 3, 1, 2, 100}}) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2);
    std::vector<std::uint8_t> buffer(c.buffer_bytes, 0x55);
    screen::SaveRect(c.x1, c.y1, c.x2, c.y2, buffer);
    EXPECT_TRUE(
        std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0x55; }));
    // The buffer still holds 0x55, which is neither the screen's character nor its attribute, so
    // even a partial restore would show.
    screen::RestoreRect(c.x1, c.y1, c.x2, c.y2, buffer);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Screen()));
  }
  EXPECT_TRUE(GuardsIntact());
}

}  // namespace
}  // namespace screen_test
