// Random arguments into every painter and rectangle copy: nothing is written outside the visible
// page, the work page or the caller's buffer (guard bytes around each, and AddressSanitizer on
// the exactly sized buffers).
#include <random>
#include <string>
#include <vector>

#include "tests/screen/screen_fixture.h"

namespace screen_test {
namespace {

using PaintersFuzzTest = ScreenFixture;

// Makes 20000 random calls and judges them by what lies outside the target, not by what was
// painted. Each round draws a text, an attribute and four coordinates, then passes them to one
// call picked by the switch. The pages are not refilled between rounds, so calls paint over what
// earlier ones left. The fixture's guard bytes are checked after each round, and the rectangle
// copies also check guards around their own buffer.
TEST_F(PaintersFuzzTest, RandomArgumentsStayInsideTheirPageOrBuffer) {
  // The fixed seed repeats the same calls on every run with the same standard library, so the
  // round number in a failure is enough to find the call again.
  std::mt19937 rng(20240607);
  auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Mostly near the page, sometimes anywhere.
  auto coord = [&]() { return any(0, 9) == 0 ? any(-100000, 100000) : any(-5, 90); };
  std::string text;
  for (int round = 0; round < 20000; ++round) {
    text.assign(static_cast<std::size_t>(any(0, 9) == 0 ? any(0, 3000) : any(0, 300)), 'a');
    // About a quarter of the characters are blanks, which gives the wrapping painters places to
    // break; the rest can be any byte, NUL included.
    for (char& c : text) c = any(0, 3) == 0 ? ' ' : static_cast<char>(any(0, 255));
    screen::Toolkit.DrawAttr = static_cast<std::uint16_t>(any(0, 0xFFFF));
    // Separate declarators are evaluated left to right, which keeps the order of the draws fixed;
    // as function arguments their order would be unspecified.
    int a = coord(), b = coord(), c = coord(), d = coord();
    switch (any(0, 17)) {
      case 0:
        screen::WriteStr(a, b, text);
        break;
      case 1:
        screen::PageWriteStr(a, b, text);
        break;
      case 2:
        screen::WriteStrFrom(a, b, text, any(-5, 300));
        break;
      case 3:
        screen::WriteWrapped(a, b, c, text);
        break;
      case 4:
        screen::PageWriteWrapped(a, b, c, text);
        break;
      case 5:
        screen::PaintAttr(a, b, any(-10, 5000));
        break;
      case 6:
        screen::PaintAttrIn(a, b, any(-10, 5000), WorkPage());
        break;
      case 7:
        screen::PageDrawBox(a, b, c, d, static_cast<std::uint8_t>(any(0, 255)));
        break;
      case 8:
        screen::PageDrawVLine(a, b, c, d);
        break;
      case 9:
        screen::PageDrawHLine(a, b, any(-10, 5000), d);
        break;
      case 10:
        screen::PageDrawShade(a, b, c, d);
        break;
      case 11:
        screen::PageDrawShadow(a, b, c, d, any(0, 1) == 1);
        break;
      case 12:
        screen::DrawShadow(a, b, c, d, any(0, 1) == 1);
        break;
      case 13:
        screen::DrawRightShadow(a, b, c, d);
        break;
      case 14:
        screen::ClearPage(WorkPage());
        break;
      case 15:
        screen::SaveScreen();
        break;
      case 16:
      case 17: {
        // A buffer of a random size, guarded on both sides.
        std::size_t size = static_cast<std::size_t>(any(0, 4100));
        // 32 guard bytes stand on each side of the span, so even a size of 0 gives an empty span
        // with guards around it.
        std::vector<std::uint8_t> buffer(size + 64, kGuard);
        std::span<std::uint8_t> inside(buffer.data() + 32, size);
        if (any(0, 1) == 0) {
          screen::SaveRect(a, b, c, d, inside);
        } else {
          screen::RestoreRect(a, b, c, d, inside);
        }
        for (std::size_t i = 0; i < 32; ++i) {
          ASSERT_EQ(buffer[i], kGuard);
          ASSERT_EQ(buffer[32 + size + i], kGuard);
        }
        break;
      }
    }
    // Checking inside the loop ties the damage to the round that caused it.
    ASSERT_TRUE(GuardsIntact()) << "round " << round;
  }
}

}  // namespace
}  // namespace screen_test
