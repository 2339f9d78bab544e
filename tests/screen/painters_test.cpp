// The painters' cell rules on the visible page and the work page.
#include <functional>
#include <string>
#include <vector>

#include "tests/screen/screen_fixture.h"

namespace screen_test {
namespace {

// Compares whole pages cell by cell, so a painter is held both to the cells it must change and to
// those it must leave alone. A typical test copies the page, calls the painter and gives
// ExpectPage a function that says what each column and row should have become. Columns and rows
// count from 1, and painting uses Toolkit.DrawAttr, which SetUp sets to 0x07 because the fixture
// fills the pages with 0x1E. SetUp must run the fixture's part first, since that part resets the
// toolkit.
class PaintersTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    screen::Toolkit.DrawAttr = 0x07;
  }

  // Every cell of `page` is as `expected(column, row)` says, compared to `before`: changed
  // cells take (ch or the old character, attr).
  struct Expect {
    // A default Expect, written as an empty pair of braces in the tests, means that the cell keeps
    // its character and attribute.
    bool changed = false;
    int ch = -1;  // -1: the character stays
    std::uint8_t attr = 0;
  };
  // A failing ASSERT leaves only this function at the first wrong cell; the calling test carries
  // on.
  void ExpectPage(const std::vector<std::uint8_t>& before, const std::uint8_t* page,
                  const std::function<Expect(int, int)>& expected) {
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        std::size_t at = pc::CellOffset(c - 1, r - 1);
        Expect e = expected(c, r);
        // For example, {true, -1, 0x07} over an 'x' cell wants 'x' again, now with attribute 0x07,
        // while {true, 196, 0x07} wants both bytes replaced.
        std::uint8_t want_ch =
            e.changed && e.ch >= 0 ? static_cast<std::uint8_t>(e.ch) : before[at];
        std::uint8_t want_attr = e.changed ? e.attr : before[at + 1];
        ASSERT_EQ(page[at], want_ch) << "character at " << c << "," << r;
        ASSERT_EQ(page[at + 1], want_attr) << "attribute at " << c << "," << r;
      }
    }
  }
  std::vector<std::uint8_t> Copy(const std::uint8_t* page) {
    return std::vector<std::uint8_t>(page, page + screen::kPageBytes);
  }
};

TEST_F(PaintersTest, WriteStrRunsPastColumn80OntoTheNextRow) {
  auto before = Copy(Screen());
  screen::WriteStr(5, 5, "");
  EXPECT_EQ(Copy(Screen()), before);
  screen::WriteStr(79, 1, "abcd");
  EXPECT_EQ(PageText(Screen(), 1, 79, 80), "ab");
  EXPECT_EQ(PageText(Screen(), 2, 1, 2), "cd");
  EXPECT_EQ(PageAttr(Screen(), 80, 1), 0x07);
  EXPECT_EQ(PageAttr(Screen(), 1, 2), 0x07);
  // The neighbours on both sides of the four written cells keep the fixture's 'x' and 0x1E.
  EXPECT_EQ(PageChar(Screen(), 3, 2), 'x');
  EXPECT_EQ(PageAttr(Screen(), 78, 1), 0x1E);
}

TEST_F(PaintersTest, StringsAreClippedAtThePageEnd) {
  screen::WriteStr(79, 25, "abcd");
  EXPECT_EQ(PageText(Screen(), 25, 79, 80), "ab");
  std::string long_text(300, 'q');
  screen::PageWriteStr(1, 24, long_text);  // 255 characters are taken, 160 fit
  EXPECT_EQ(PageText(WorkPage(), 24), std::string(80, 'q'));
  EXPECT_EQ(PageText(WorkPage(), 25), std::string(80, 'q'));
  // Row 0, column 70 lies 11 cells before the page: only what reaches row 1 is written.
  screen::PageWriteStr(70, 0, "0123456789abcdefghij");
  // Columns 70 to 80 of row 0 swallow the 11 characters "0123456789a", so 'b' lands in column 1
  // and the 9 characters left end in column 9.
  EXPECT_EQ(PageText(WorkPage(), 1, 1, 9), "bcdefghij");
  EXPECT_EQ(PageChar(WorkPage(), 10, 1), 'w');
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(PaintersTest, WriteStrFromSkipsLeadingCharacters) {
  struct Case {
    int skip;
    std::string row1;
  };
  // The rest of the text starts at the given column and does not keep its old place: skipping 2
  // puts 'c' in column 1 and leaves columns 5 and 6 alone. A skip equal to the length, or past it,
  // writes nothing.
  for (const Case& c :
       {Case{2, "cdefxx"}, Case{0, "abcdef"}, Case{6, "xxxxxx"}, Case{9, "xxxxxx"}}) {
    FillPage(Screen(), 'x', 0x1E);
    screen::WriteStrFrom(1, 1, "abcdef", c.skip);
    EXPECT_EQ(PageText(Screen(), 1, 1, 6), c.row1) << "skip " << c.skip;
  }
}

TEST_F(PaintersTest, PaintAttrKeepsCharacters) {
  auto before = Copy(Screen());
  screen::PaintAttr(1, 1, 0);
  EXPECT_EQ(Copy(Screen()), before);
  screen::PaintAttr(1, 1, 80);
  // The third argument counts cells, so 80 cells from column 1 are exactly row 1.
  ExpectPage(before, Screen(), [](int, int r) { return Expect{r == 1, -1, 0x07}; });
  auto work = Copy(WorkPage());
  // Five cells are asked for from the last cell of the page; one is painted and four are cut.
  screen::PaintAttrIn(80, 25, 5, WorkPage());
  ExpectPage(work, WorkPage(), [](int c, int r) { return Expect{c == 80 && r == 25, -1, 0x07}; });
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(PaintersTest, WrappedTextBreaksAtTheLastBlankThatFits) {
  struct Case {
    const char* name;
    int width;
    std::string text;
    std::vector<std::string> lines;
  };
  // A blank just after the width still counts as a break, and the break blank itself is dropped.
  // With width 4, "aaa  bbb" has its second blank in fifth place, so the line is "aaa " and the
  // next starts at 'b'. Without a blank in reach the word is cut and no character is lost. The NUL
  // case gives explicit lengths because the plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"three lines", 10, "aaaa bbbb cccc dddd e", {"aaaa bbbb", "cccc dddd", "e"}},
      {"blank right after a full line", 9, "abcdefghi jklmnopqr", {"abcdefghi", "jklmnopqr"}},
      {"exact fit is the last line", 11, "hello world", {"hello world"}},
      {"two blanks: the second breaks", 4, "aaa  bbb", {"aaa ", "bbb"}},
      {"blanks beyond the first stay", 4, "ab   cd", {"ab  ", "cd"}},
      {"word longer than the width is cut", 4, "abcdefghij k", {"abcd", "efgh", "ij k"}},
      {"NUL is not a break", 3, std::string("ab\0cd e", 7), {std::string("ab\0", 3), "cd", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case text contains a dot, so a dot marks a cell that was not painted.
    FillPage(Screen(), '.', 0x1E);
    // Exactly sized, so that AddressSanitizer sees a look past the last character.
    std::vector<char> chars(c.text.begin(), c.text.end());
    screen::WriteWrapped(3, 4, c.width, std::string_view(chars.data(), chars.size()));
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      int row = 4 + static_cast<int>(i);
      int len = static_cast<int>(c.lines[i].size());
      EXPECT_EQ(PageText(Screen(), row, 3, 2 + len), c.lines[i]) << "line " << i + 1;
      // Nothing pads a short line.
      EXPECT_EQ(PageChar(Screen(), 3 + len, row), '.') << "line " << i + 1;
      EXPECT_EQ(PageAttr(Screen(), 3 + len, row), 0x1E);
      // The last character of the line has the new attribute while the cell after it keeps the old
      // one, which fixes the end of the line even when it ends in a blank.
      EXPECT_EQ(PageAttr(Screen(), 2 + len, row), 0x07);
    }
    // The row below the last line and the row above the first must be untouched, so an extra empty
    // or misplaced line is caught.
    EXPECT_EQ(PageText(Screen(), 4 + static_cast<int>(c.lines.size()), 1, 80),
              std::string(80, '.'));
    EXPECT_EQ(PageText(Screen(), 3, 1, 80), std::string(80, '.'));
  }
}

TEST_F(PaintersTest, WrappedTextStopsAtThePageEnd) {
  screen::PageWriteWrapped(75, 24, 10, "aaaa bbbb cccc dddd eeee");
  EXPECT_EQ(PageText(WorkPage(), 24, 75, 80), "aaaa b");  // a line runs on past column 80
  EXPECT_EQ(PageText(WorkPage(), 25, 1, 3), "bbb");
  // The second line starts at column 75 again, but row 25 is the last, so "ddd" is cut and "eeee"
  // would fall on row 26.
  EXPECT_EQ(PageText(WorkPage(), 25, 75, 80), "cccc d");
  // A width of 0 paints nothing, so the 'w' of the fixture stays.
  screen::PageWriteWrapped(1, 1, 0, "never painted");
  EXPECT_EQ(PageChar(WorkPage(), 1, 1), 'w');
  EXPECT_TRUE(GuardsIntact());
}

// Frame characters: single, double.
constexpr int kTL[] = {201, 218}, kTR[] = {187, 191}, kBL[] = {200, 192}, kBR[] = {188, 217},
              kV[] = {186, 179}, kH[] = {205, 196};

TEST_F(PaintersTest, BoxOptionsPickFrameAndFill) {
  struct Case {
    int x1, y1, x2, y2;
    std::uint8_t options;
  };
  // The cases cover the full page, a box in the bottom right corner and one only two columns wide,
  // where row 6 is just two frame cells with no inside.
  for (Case b : {Case{1, 1, 80, 25, 0}, Case{1, 1, 80, 25, 5}, Case{5, 3, 30, 10, 2},
                 Case{5, 3, 30, 10, 6}, Case{10, 5, 11, 7, 1}, Case{70, 20, 80, 25, 3}}) {
    SCOPED_TRACE(testing::Message() << "box " << b.x1 << "," << b.y1 << "-" << b.x2 << "," << b.y2
                                    << " options " << int(b.options));
    FillPage(WorkPage(), 'w', 0x1E);
    auto before = Copy(WorkPage());
    screen::PageDrawBox(b.x1, b.y1, b.x2, b.y2, b.options);
    // The lowest option bit selects the frame: 0 is double and 1 is single, the order of the
    // character tables above.
    int s = b.options & 1;
    ExpectPage(before, WorkPage(), [&](int c, int r) -> Expect {
      // Top and bottom are asked before the sides, so the corners get corner characters and not
      // the vertical bar.
      if (c < b.x1 || c > b.x2 || r < b.y1 || r > b.y2) return {};
      bool top = r == b.y1, bottom = r == b.y2, left = c == b.x1, right = c == b.x2;
      if (top) return {true, left ? kTL[s] : right ? kTR[s] : kH[s], 0x07};
      if (bottom) return {true, left ? kBL[s] : right ? kBR[s] : kH[s], 0x07};
      if (left || right) return {true, kV[s], 0x07};
      // Asked before the black fill, so a box with both options keeps its inside. A filled inside
      // becomes blanks, with attribute 0 for black.
      if (b.options & screen::BoxNoFill) return {};
      return {true, ' ', static_cast<std::uint8_t>((b.options & screen::BoxBlackFill) ? 0 : 0x07)};
    });
  }
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(PaintersTest, BoxOutsideThePageIsRefused) {
  auto before = Copy(WorkPage());
  // Each case breaks one limit: column 0, column 81, row 26, and a right edge left of the left
  // edge. Such a box is refused whole, whereas strings and shadows are clipped.
  for (auto [x1, y1, x2, y2] : {std::array{0, 1, 10, 5}, std::array{70, 20, 81, 25},
                                std::array{1, 20, 10, 26}, std::array{10, 5, 9, 8}}) {
    screen::PageDrawBox(x1, y1, x2, y2, 0);
  }
  EXPECT_EQ(Copy(WorkPage()), before);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(PaintersTest, LinesPickTheirCharacterFromTheStyle) {
  auto before = Copy(WorkPage());
  screen::PageDrawHLine(5, 5, 0, 1);
  EXPECT_EQ(Copy(WorkPage()), before);
  // The third argument is a length, so 3 from row 5 covers rows 5 to 7. The calls here show styles
  // 0 and 2 drawing double lines and styles 1 and 3 single ones.
  screen::PageDrawVLine(5, 5, 3, 0);
  screen::PageDrawVLine(7, 5, 2, 3);
  screen::PageDrawHLine(10, 2, 3, 1);
  screen::PageDrawHLine(79, 3, 3, 2);  // runs on to row 4
  ExpectPage(before, WorkPage(), [](int c, int r) -> Expect {
    if (c == 5 && r >= 5 && r <= 7) return {true, 186, 0x07};
    if (c == 7 && r >= 5 && r <= 6) return {true, 179, 0x07};
    if (r == 2 && c >= 10 && c <= 12) return {true, 196, 0x07};
    if ((r == 3 && c >= 79) || (r == 4 && c == 1)) return {true, 205, 0x07};
    return {};
  });
  // A vertical line below the bottom row is cut there.
  screen::PageDrawVLine(80, 24, 10, 1);
  EXPECT_EQ(PageChar(WorkPage(), 80, 25), 179);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(PaintersTest, ShadowsPaintTheirStripsAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void()> paint;
    bool work_page;
    bool shade;
    // Vertical strip: two columns from vx over rows y1..y2-1; bottom strip bx1..bx2 on row y2.
    int vx, y1, y2, bx1, bx2;
  };
  // The left shadow 23,11-52,15 covers columns 23 and 24 on rows 11 to 14, then row 15 from 23 to
  // 52. The right shadow 10,5-20,8 uses columns 19 and 20, and its bottom strip starts two columns
  // in, at 12. DrawRightShadow starts its bottom strip at the left edge itself, 12 for 12,6-22,9.
  const std::vector<Case> cases = {
      {"DrawShadow left", [] { screen::DrawShadow(23, 11, 52, 15, false); }, false, false, 23, 11,
       15, 23, 52},
      {"PageDrawShadow left", [] { screen::PageDrawShadow(8, 4, 67, 6, false); }, true, false, 8, 4,
       6, 8, 67},
      {"DrawShadow right", [] { screen::DrawShadow(10, 5, 20, 8, true); }, false, false, 19, 5, 8,
       12, 20},
      {"PageDrawShadow right", [] { screen::PageDrawShadow(10, 5, 20, 8, true); }, true, false, 19,
       5, 8, 12, 20},
      {"DrawRightShadow", [] { screen::DrawRightShadow(12, 6, 22, 9); }, false, false, 21, 6, 9, 12,
       22},
      {"PageDrawShade", [] { screen::PageDrawShade(3, 2, 9, 4); }, true, true, 3, 2, 4, 3, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillPage(Screen(), 'x', 0x1E);
    FillPage(WorkPage(), 'w', 0x1E);
    std::uint8_t* page = c.work_page ? WorkPage() : Screen();
    std::uint8_t* other = c.work_page ? Screen() : WorkPage();
    auto before = Copy(page);
    auto other_before = Copy(other);
    c.paint();
    ExpectPage(before, page, [&](int col, int r) -> Expect {
      bool vertical = r >= c.y1 && r < c.y2 && (col == c.vx || col == c.vx + 1);
      bool bottom = r == c.y2 && col >= c.bx1 && col <= c.bx2;
      // Shadows keep the characters and change attributes; the shade also writes character 176.
      return {vertical || bottom, c.shade ? 176 : -1, 0x07};
    });
    // The visible and work page variants must each leave the other page alone.
    EXPECT_EQ(Copy(other), other_before);
  }
}

TEST_F(PaintersTest, ShadowsAreClippedToThePage) {
  screen::DrawShadow(80, 24, 85, 26, false);  // strips at columns 80-81, rows 24-26
  screen::DrawRightShadow(-3, 20, 1, 25);     // strip at columns 0-1
  screen::PageDrawShade(79, 25, 100, 30);
  // Its vertical strip ends on row 0 and its bottom strip would run from column 7 back to 2, so
  // nothing of it reaches the page.
  screen::PageDrawShadow(5, -2, 2, 1, true);
  EXPECT_EQ(PageAttr(Screen(), 80, 24), 0x07);
  // Row 25 has one visible cell of the bottom strip, which runs from column -3 to 1; the vertical
  // strip ends a row higher, at column 1 of row 24.
  EXPECT_EQ(PageAttr(Screen(), 1, 25), 0x07);
  EXPECT_EQ(PageAttr(Screen(), 1, 24), 0x07);
  EXPECT_EQ(PageChar(WorkPage(), 79, 25), 176);
  EXPECT_TRUE(GuardsIntact());
}

}  // namespace
}  // namespace screen_test
