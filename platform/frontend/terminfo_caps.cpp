// Terminal capabilities from the terminfo database (ncurses' tinfo library).
#include "platform/frontend/terminfo_caps.h"

#include <curses.h>
#include <term.h>

#include <cstring>

namespace pc {
namespace {

// A string capability of the loaded entry, or null when it has none.
const char* StringCap(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return nullptr;
  return value;
}

}  // namespace

TerminalCaps ReadTerminalCaps(const std::string& term) {
  TerminalCaps caps;
  int status = 0;
  // No output descriptor: nothing is asked of the terminal, only the entry is read.
  if (setupterm(term.c_str(), -1, &status) != OK || status != 1) return caps;
  caps.known = true;
  caps.places_cursor = StringCap("cup") != nullptr;
  caps.colours = tigetnum("colors") >= 8;
  caps.alt_screen = StringCap("smcup") != nullptr && StringCap("rmcup") != nullptr;
  caps.cursor_visibility = StringCap("civis") != nullptr && StringCap("cnorm") != nullptr;
  const char* normal = StringCap("cnorm");
  if (StringCap("Ss") != nullptr) {
    caps.shapes = CursorShapes::kXterm;
  } else if (normal != nullptr && std::strstr(normal, "\x1b[?0c") != nullptr) {
    caps.shapes = CursorShapes::kLinux;
  } else {
    caps.shapes = CursorShapes::kNone;
  }
  del_curterm(cur_term);
  cur_term = nullptr;
  return caps;
}

}  // namespace pc
