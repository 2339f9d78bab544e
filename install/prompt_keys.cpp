// Waiting for an answer key.
#include "install/prompt_keys.h"

#include "console/field_editor.h"

namespace install {

// Blocks until a wanted key arrives, so an empty list would never return; for ReadYesNo, 'y' (121)
// less 32 becomes 'Y' (89) and matches.
std::uint16_t ReadKeyAmong(std::initializer_list<std::uint16_t> codes, bool upper_case) {
  for (;;) {
    std::uint16_t code = console::ReadKeyCode();
    if (upper_case && code >= 'a' && code <= 'z') code = static_cast<std::uint16_t>(code - 32);
    for (std::uint16_t wanted : codes) {
      if (code == wanted) return code;
    }
  }
}

char ReadYesNo() { return static_cast<char>(ReadKeyAmong({'Y', 'N'}, true)); }

}  // namespace install
