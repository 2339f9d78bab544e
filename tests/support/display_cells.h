// The cells of the colour display memory of a test's local machine, 1-based as on the screen.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/console_services.h"

namespace testing_support {

inline constexpr int kCellBytes = 2;
inline constexpr int kRowBytes = 80 * kCellBytes;

inline char CellChar(int column, int row) {
  return static_cast<char>(
      pc::ColourDisplayMemory()[(row - 1) * kRowBytes + (column - 1) * kCellBytes]);
}
inline std::uint8_t CellAttr(int column, int row) {
  return pc::ColourDisplayMemory()[(row - 1) * kRowBytes + (column - 1) * kCellBytes + 1];
}
// Columns `from` to `to` of a row, inclusive.
inline std::string CellText(int row, int from, int to) {
  std::string text;
  for (int column = from; column <= to; ++column) text.push_back(CellChar(column, row));
  return text;
}

}  // namespace testing_support
