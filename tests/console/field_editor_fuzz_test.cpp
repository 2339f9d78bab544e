// Random key sequences into random field windows: the editor writes nothing outside the field
// window's row (nor past the window's last usable column), keeps the cursor inside the field
// and returns at most 255 characters.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "console/field_editor.h"
#include "screen/screen.h"
#include "tests/console/key_script.h"

namespace console_test {
namespace {

// Runs 2000 random fields through EditField and compares display memory with a copy taken before
// each one. A round fills the memory with a pattern, opens a one-row window, queues random keys
// with a cursor check after each, and closes with Enter or Esc. The fixed seed makes a build draw
// the same rounds every time, so the field number in a failure message identifies the case.
TEST(FieldEditorFuzzTest, RandomKeysStayInsideTheField) {
  pc::UseLocalMachine(pc::kColourMode);
  pc::ResetConsoleState();
  screen::ResetToolkit();
  screen::Toolkit.ScreenPtr = pc::ColourDisplayMemory();
  std::uint8_t* colour = pc::ColourDisplayMemory();
  std::mt19937 rng(7141);
  auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<std::uint8_t> typeable;
  for (int c = 0; c < 256; ++c) {
    if (console::IsFieldChar(static_cast<std::uint16_t>(c)))
      typeable.push_back(static_cast<std::uint8_t>(c));
  }

  for (int field = 0; field < 2000; ++field) {
    // Neighbouring bytes always differ, so a stray write is unlikely to match what was there.
    for (std::size_t i = 0; i < pc::kColourMemoryBytes; ++i)
      colour[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<std::uint8_t> before(colour, colour + pc::kColourMemoryBytes);
    int x1 = any(1, 80), x2 = any(x1, 80), row = any(1, 25);
    screen::SetWindow(x1, row, x2, row);
    int draw_left = x1, draw_row = row;
    if (any(0, 9) == 0) {
      // Remembered corners that disagree with the console window.
      draw_left = any(0, 80);
      draw_row = any(0, 26);
      screen::Toolkit.WindowLeft = static_cast<std::uint8_t>(draw_left);
      screen::Toolkit.WindowTop = static_cast<std::uint8_t>(draw_row);
    }
    // The window's last column stays undrawn: columns 10 to 20 allow drawing up to 19, and a
    // one-column window allows its only column. With a different remembered left corner, the row
    // is allowed up to column 80.
    int last_drawn = draw_left == x1 ? std::max(x1, x2 - 1) : 80;

    std::string initial(static_cast<std::size_t>(any(0, 9) == 0 ? any(0, 300) : any(0, 60)), 'i');
    KeyScript keys;
    // For columns 10 to 20 the cursor may stand at 1 to 10; windows one or two columns wide allow
    // only 1.
    int cursor_limit = std::max(0, x2 - x1 - 1) + 1;
    auto check_cursor = [&] {
      ASSERT_GE(pc::WhereX(), 1);
      ASSERT_LE(pc::WhereX(), cursor_limit);
    };
    int n = any(0, 9) == 0 ? any(250, 700) : any(0, 80);
    int burst = any(0, 3);  // 0: mixed keys; 1: Right; 2: typing; 3: Left
    for (int i = 0; i < n; ++i) {
      // The fixed picks fall into the ranges below: 55 is Right, 0 is typing and 65 is Left.
      int pick = burst == 0 ? any(0, 99) : burst == 1 ? 55 : burst == 2 ? 0 : 65;
      if (pick < 50) {
        keys.Key(Ch(static_cast<char>(
            typeable[static_cast<std::size_t>(any(0, int(typeable.size()) - 1))])));
      } else if (pick < 60) {
        keys.Key(Ext(pc::kScanRight));
      } else if (pick < 70) {
        keys.Key(Ext(pc::kScanLeft));
      } else if (pick < 80) {
        keys.Key(Ch('\b'));
      } else if (pick < 87) {
        keys.Key(Ext(pc::kScanDel));
      } else if (pick < 91) {
        keys.Key(Ext(pc::kScanIns));
      } else if (pick < 98) {
        int c = any(1, 255);
        // Enter and Esc would end the field early, so Tab takes their place.
        if (c == 13 || c == 27) c = 9;
        keys.Key(pc::KeyStroke{static_cast<std::uint8_t>(c), 0});
      } else {
        // Some of these codes end the field; the keys still queued are then dropped with the
        // script.
        keys.Key(Ext(static_cast<std::uint8_t>(any(0, 255))));
      }
      // The check runs at the next wait, once the editor has dealt with the key just queued.
      keys.Then(check_cursor);
    }
    bool esc = any(0, 1) == 0;
    keys.Key(Ch(esc ? '\x1b' : '\r'));

    std::uint16_t key = 0;
    pc::ShortString<255> text = console::EditField(initial, any(0, 1) == 0, key);
    ASSERT_LE(text.size(), 255u);
    // An extended key may have ended the field before the final one, so the test goes by the
    // returned key and not by esc.
    if (key == 27) {
      ASSERT_TRUE(text.empty());
    }

    for (std::size_t i = 0; i < pc::kColourMemoryBytes; ++i) {
      // A row is 160 bytes, two per cell: byte 162 is column 2 of row 2.
      int c = static_cast<int>(i % 160) / 2 + 1;
      int r = static_cast<int>(i / 160) + 1;
      bool field_cell =
          i < screen::kPageBytes && r == draw_row && c >= draw_left && c <= last_drawn;
      if (!field_cell) {
        ASSERT_EQ(colour[i], before[i]) << "field " << field << " wrote at " << c << "," << r;
      }
    }
  }
}

}  // namespace
}  // namespace console_test
