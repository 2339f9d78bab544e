// The cells of a text page in tests, 1-based as on the screen: of any page, and of the colour
// display memory of a test's local machine.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/console_services.h"
#include "platform/machine/machine.h"

namespace testing_support {

inline std::uint8_t PageChar(const std::uint8_t* page, int column, int row) {
  return page[pc::CellOffset(column - 1, row - 1)];
}
inline std::uint8_t PageAttr(const std::uint8_t* page, int column, int row) {
  return page[pc::CellOffset(column - 1, row - 1) + 1];
}
// The characters of columns `from` to `to` of a row, inclusive.
inline std::string PageText(const std::uint8_t* page, int row, int from = 1,
                            int to = pc::kScreenColumns) {
  std::string text;
  for (int column = from; column <= to; ++column)
    text.push_back(static_cast<char>(PageChar(page, column, row)));
  return text;
}

inline char CellChar(int column, int row) {
  return static_cast<char>(PageChar(pc::ColourDisplayMemory(), column, row));
}
inline std::uint8_t CellAttr(int column, int row) {
  return PageAttr(pc::ColourDisplayMemory(), column, row);
}
inline std::string CellText(int row, int from, int to) {
  return PageText(pc::ColourDisplayMemory(), row, from, to);
}

}  // namespace testing_support
