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
#include "tests/support/display_cells.h"

namespace screen_test {

using testing_support::PageAttr;
using testing_support::PageChar;
using testing_support::PageText;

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
