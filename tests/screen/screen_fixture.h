// Test fixture of the screen toolkit tests: a local machine, the visible page in its colour
// memory and a work page with guard bytes on both sides.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/console_services.h"
#include "platform/machine/machine.h"
#include "screen/screen.h"

namespace screen_test {

constexpr std::uint8_t kGuard = 0xA5;

class ScreenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    pc::ResetConsoleState();
    screen::ResetToolkit();
    guarded_.assign(3 * screen::kPageBytes, kGuard);
    screen::Toolkit.ScreenPtr = pc::ColourDisplayMemory();
    screen::Toolkit.WorkPage = WorkPage();
    FillPage(Screen(), 'x', 0x1E);
    FillPage(WorkPage(), 'w', 0x1E);
    // Everything of the colour memory behind the visible page, to see that no write lands there.
    std::fill(pc::ColourDisplayMemory() + screen::kPageBytes,
              pc::ColourDisplayMemory() + pc::kColourMemoryBytes, kGuard);
  }

  std::uint8_t* Screen() { return pc::ColourDisplayMemory(); }
  std::uint8_t* WorkPage() { return guarded_.data() + screen::kPageBytes; }

  static void FillPage(std::uint8_t* page, std::uint8_t ch, std::uint8_t attr) {
    for (std::size_t i = 0; i < screen::kPageBytes; i += 2) {
      page[i] = ch;
      page[i + 1] = attr;
    }
  }

  static std::uint8_t Char(const std::uint8_t* page, int column, int row) {
    return page[160 * (row - 1) + 2 * (column - 1)];
  }
  static std::uint8_t Attr(const std::uint8_t* page, int column, int row) {
    return page[160 * (row - 1) + 2 * (column - 1) + 1];
  }
  // The characters of columns `from`..`to` of a row.
  static std::string Text(const std::uint8_t* page, int row, int from = 1, int to = 80) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(Char(page, c, row)));
    return s;
  }

  // True when no byte outside the work page and the visible page has changed.
  bool GuardsIntact() {
    for (std::size_t i = 0; i < screen::kPageBytes; ++i) {
      if (guarded_[i] != kGuard || guarded_[2 * screen::kPageBytes + i] != kGuard) return false;
    }
    const std::uint8_t* colour = pc::ColourDisplayMemory();
    for (std::size_t i = screen::kPageBytes; i < pc::kColourMemoryBytes; ++i) {
      if (colour[i] != kGuard) return false;
    }
    return true;
  }

  std::vector<std::uint8_t> guarded_;
};

}  // namespace screen_test
