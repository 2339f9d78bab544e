// The cells screen-probe paints, shared with the terminal tests that check what a terminal
// shows of them.
#pragma once

#include <cstdint>

namespace probe {

// Phase 0: rows 0-3 hold all 256 characters (64 a row) in attribute 0x07; rows 4-19 all 256
// attributes, 5 cells each; rows 20-24 letters. Phase 1 changes a few cells of phase 0.
inline void PatternCell(int phase, int row, int col, std::uint8_t* ch, std::uint8_t* attr) {
  *ch = static_cast<std::uint8_t>('a' + col % 26);
  *attr = 0x07;
  if (row < 4) {
    *ch = col < 64 ? static_cast<std::uint8_t>(row * 64 + col) : std::uint8_t{' '};
  } else if (row < 20) {
    *ch = static_cast<std::uint8_t>('A' + col % 5);
    *attr = static_cast<std::uint8_t>((row - 4) * 16 + col / 5);
  }
  if (phase == 1) {
    if (row == 2 && col == 5) {
      *ch = 'X';
      *attr = 0x4F;
    } else if (row == 22 && col >= 10 && col < 20) {
      *ch = static_cast<std::uint8_t>("changed!!!"[col - 10]);
      *attr = 0x70;
    } else if (row == 24 && col == 79) {
      *ch = '#';
      *attr = 0x0F;
    }
  }
}

// Where phase 0 leaves the cursor (0-based); phase 1 hides it.
constexpr int kCursorColumn = 17;
constexpr int kCursorRow = 20;

}  // namespace probe
