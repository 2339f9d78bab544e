// The key echo of the test programs: each key read shown on a line of its own.
#pragma once

#include <cstdint>

#include "platform/dos/console_services.h"

namespace probe {

// Reads keys and shows each as "key N" (its character) or "ext N" (an extended key's scan
// code) until the character `last` has been shown.
inline void ShowKeysUntil(std::uint8_t last) {
  for (;;) {
    std::uint8_t ch = pc::ReadKey();
    if (ch == 0) {
      pc::WriteText("ext ");
      pc::WriteInt(pc::ReadKey());
    } else {
      pc::WriteText("key ");
      pc::WriteInt(ch);
    }
    pc::EndLine();
    if (ch == last) return;
  }
}

}  // namespace probe
