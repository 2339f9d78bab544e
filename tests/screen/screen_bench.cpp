// Speed of a full-page copy and a 2000-cell work-page string, next to a plain 4000-byte memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/console_services.h"
#include "platform/machine/machine.h"
#include "screen/screen.h"

namespace {

// Times the toolkit's page copy and string painter on a local colour machine, with a plain memcpy
// of the same size as the yardstick. Each benchmark builds its own Pages before the timed loop, so
// the setup is not measured. Pages owns the work and saved buffers while the global Toolkit holds
// bare pointers into them, so the object must outlive the loop.
struct Pages {
  Pages() : work(screen::kPageBytes, 0), saved(screen::kPageBytes, 0) {
    pc::UseLocalMachine(pc::kColourMode);
    screen::ResetToolkit();
    screen::Toolkit.ScreenPtr = pc::ColourDisplayMemory();
    screen::Toolkit.WorkPage = work.data();
    screen::Toolkit.SavedPage = saved.data();
    screen::Toolkit.DrawAttr = 0x4F;
  }
  std::vector<std::uint8_t> work;
  std::vector<std::uint8_t> saved;
};

void BM_Memcpy4000(benchmark::State& state) {
  Pages pages;
  for (auto _ : state) {
    std::memcpy(screen::Toolkit.ScreenPtr, screen::Toolkit.WorkPage, screen::kPageBytes);
    // Makes the compiler treat memory as read, so it cannot drop the copy as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4000);
}
BENCHMARK(BM_Memcpy4000);

void BM_CopyPage(benchmark::State& state) {
  Pages pages;
  for (auto _ : state) {
    screen::CopyPage(screen::Toolkit.WorkPage, screen::Toolkit.ScreenPtr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4000);
}
BENCHMARK(BM_CopyPage);

// 2000 cells as eight strings of 250 characters.
void BM_PageWriteStr2000Cells(benchmark::State& state) {
  Pages pages;
  std::string text(250, '\xB0');
  for (auto _ : state) {
    // String i starts at cell i * 250: for i = 1 that is column 11 of row 4, as 250 = 3 * 80 + 10.
    // The last starts at cell 1750 and ends exactly at the page end.
    for (int i = 0; i < 8; ++i) screen::PageWriteStr(1 + (i * 250) % 80, 1 + (i * 250) / 80, text);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2000);
}
BENCHMARK(BM_PageWriteStr2000Cells);

// The way respack paints its backdrop: 2000 one-character strings.
void BM_PageWriteStrCellByCell(benchmark::State& state) {
  Pages pages;
  for (auto _ : state) {
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) screen::PageWriteStr(column, row, "\xB0");
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2000);
}
BENCHMARK(BM_PageWriteStrCellByCell);

}  // namespace

BENCHMARK_MAIN();
