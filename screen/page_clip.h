// Inside the screen toolkit: clipping of cell runs and rectangles to one page.
#pragma once

#include <cstdint>

#include "screen/screen.h"

namespace screen::detail {

// A run of cells along the page, as the page's row-major order goes: `skip` leading items of
// the run fall before the page and are dropped, `count` items land from cell `first_cell` on.
struct CellRun {
  long long first_cell = 0;
  long long skip = 0;
  long long count = 0;
};

inline CellRun ClipRun(long long column, long long row, long long length) {
  CellRun run;
  if (length <= 0) return run;
  long long start = (row - 1) * kColumns + (column - 1);
  run.skip = start < 0 ? -start : 0;
  run.first_cell = start + run.skip;
  long long end = start + length;
  if (end > kPageCells) end = kPageCells;
  run.count = end > run.first_cell ? end - run.first_cell : 0;
  return run;
}

// A rectangle of cells with inclusive 1-based corners, cut to the page; empty when nothing of it
// lies on the page.
struct CellRect {
  long long x1 = 1;
  long long y1 = 1;
  long long x2 = 0;
  long long y2 = 0;
  bool Empty() const { return x1 > x2 || y1 > y2; }
};

inline CellRect ClipRect(long long x1, long long y1, long long x2, long long y2) {
  CellRect r{x1 < 1 ? 1 : x1, y1 < 1 ? 1 : y1, x2 > kColumns ? kColumns : x2,
             y2 > kRows ? kRows : y2};
  return r;
}

// Start byte of the cell (column, row), both inside the page.
inline std::uint8_t* CellAt(std::uint8_t* page, long long column, long long row) {
  return page + RowOffset[static_cast<std::size_t>(row - 1)] + 2 * (column - 1);
}

inline std::uint8_t Attr() { return static_cast<std::uint8_t>(Toolkit.DrawAttr & 0xFF); }

}  // namespace screen::detail
