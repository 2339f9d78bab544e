// What a terminal can do, as its terminfo entry says: colours, an alternate screen, the
// cursor's visibility and shape. Kept apart from the terminal front-end because the terminfo
// header defines macros with everyday names.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

enum class CursorShapes : std::uint8_t {
  kNone,   // the cursor's shape cannot be set
  kXterm,  // DECSCUSR (CSI n SP q), the entry's Ss
  kLinux,  // the Linux console's CSI ? n c, as in the entry's cnorm
};

struct TerminalCaps {
  bool known = false;             // the entry was found
  bool places_cursor = true;      // cup: the cursor can be placed
  bool colours = true;            // at least 8 colours
  bool alt_screen = true;         // smcup and rmcup
  bool cursor_visibility = true;  // civis and cnorm
  CursorShapes shapes = CursorShapes::kXterm;
};

// The capabilities of terminal type `term` from its terminfo entry. A type without an entry
// keeps the defaults above (an ECMA-48 terminal with everything), with `known` false.
TerminalCaps ReadTerminalCaps(const std::string& term);

}  // namespace pc
