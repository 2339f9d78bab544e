// Fuzz target: EditField with random keys in a random field window writes only inside the
// window's row, and returns at most 255 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/field_editor.h"
#include "platform/dos/console_services.h"
#include "platform/machine/machine.h"
#include "screen/screen.h"

namespace {

const std::uint8_t* g_keys = nullptr;
std::size_t g_left = 0;

// The editor waits: the next key of the input (character, scan code), or Esc at the end.
void NextKey(pc::WaitKind) {
  pc::KeyStroke key{27, 1};
  if (g_left >= 2) {
    key.character = g_keys[0];
    key.scan = g_keys[1];
    // An extended key with no scan code is not a key a keyboard sends.
    if (key.character == 0 && key.scan == 0) key.scan = 0x4B;
    g_keys += 2;
    g_left -= 2;
  }
  pc::PushKey(*pc::Machine(), key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  pc::UseLocalMachine(pc::kColourMode);
  pc::ResetConsoleState();
  screen::ResetToolkit();
  screen::Toolkit.ScreenPtr = pc::ColourDisplayMemory();
  screen::Toolkit.DrawAttr = 7;
  pc::SetLocalWaitHandler(NextKey);
  int row = 1 + data[0] % 25;
  int x1 = 1 + data[1] % 80;
  int x2 = x1 + data[2] % (81 - x1);
  bool at_start = (data[3] & 1) != 0;
  console::FieldEditor.InsertMode = (data[3] & 2) != 0;
  std::size_t initial_length = (data[3] >> 2) % 40;
  if (initial_length > size - 4) initial_length = size - 4;
  std::string initial(reinterpret_cast<const char*>(data + 4), initial_length);
  g_keys = data + 4 + initial_length;
  g_left = size - 4 - initial_length;

  std::uint8_t* page = pc::ColourDisplayMemory();
  static std::uint8_t before[pc::kColourMemoryBytes];
  for (std::size_t i = 0; i < pc::kColourMemoryBytes; ++i)
    page[i] = before[i] = static_cast<std::uint8_t>(i * 7 + 3);
  screen::SetWindow(x1, row, x2, row);
  std::uint16_t key = 0;
  pc::ShortString<255> text = console::EditField(initial, at_start, key);
  if (text.size() > 255) std::abort();
  for (std::size_t i = 0; i < pc::kColourMemoryBytes; ++i) {
    std::size_t cell = i / 2;
    bool in_row = cell < pc::kPageBytes / 2 && static_cast<int>(cell / 80) + 1 == row &&
                  static_cast<int>(cell % 80) + 1 >= x1 && static_cast<int>(cell % 80) + 1 <= x2;
    if (!in_row && page[i] != before[i]) std::abort();
  }
  pc::SetLocalWaitHandler(nullptr);
  return 0;
}
