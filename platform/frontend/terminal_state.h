// The terminal front-end's state, one part per job (the device, the styles, what the terminal
// shows, the overlays, typed input, the bell), and the operations its files share. Only the
// terminal_*.cpp files include it.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/frontend/charset.h"
#include "platform/frontend/terminal.h"
#include "platform/frontend/terminfo_caps.h"
#include "platform/frontend/termkeys.h"
#include "platform/machine/machine.h"

namespace pc {
namespace terminal_internal {

inline constexpr std::int64_t kNever = INT64_MIN / 2;
inline constexpr int kInterruptPresses = 3;

enum class Render : std::uint8_t { kColour, kMonoAdapter, kMonoFromColour };

enum class CursorShape : std::uint8_t { kUnknown, kUnderline, kBlock };

// The terminal itself: its descriptors, settings, capabilities and size.
struct Device {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  termios raw{};
  TerminalCaps caps;
  int rows = kScreenRows;
  int cols = kScreenColumns;
  bool suspended = false;
  bool gone = false;  // a write failed: the terminal is no longer there
};

// How a cell is drawn: the character set and the SGR sequence of each attribute byte.
struct Styles {
  bool monochrome = false;  // NO_COLOR
  bool utf8 = true;
  GlyphTable glyphs;  // when not utf8
  bool built = false;
  Render render = Render::kColour;
  std::array<std::string, 256> sgr;
  std::array<bool, 256> hidden{};
};

// The machine's screen as a frame shows it: the visible page, its rendering and the cursor.
struct MachineScreen {
  std::uint8_t page[kPageBytes] = {};
  Render render = Render::kColour;
  bool cursor_visible = false;
  int cursor_col = 0;
  int cursor_row = 0;
  CursorShape shape = CursorShape::kUnknown;
};

// What the terminal shows now.
struct Shown {
  bool have_sent = false;
  std::uint8_t sent[kPageBytes] = {};
  bool row_stale[kScreenRows] = {};  // covered by a notice: redraw when it goes
  bool cursor_shown = false;
  int cursor_col = -1;
  int cursor_row = -1;
  CursorShape shape = CursorShape::kUnknown;
  bool small_notice_shown = false;
};

// The terminal's own lines over or below the page: a notice, the wait's hint.
struct Overlays {
  std::string notice;
  std::int64_t notice_until_ms = 0;
  bool notice_changed = false;
  std::string hint;
  bool hint_changed = false;
  bool waiting = false;  // the programs wait for a key: the hint may cover the page's last row
};

// Typed bytes on their way to the keyboard buffer.
struct TypedInput {
  KeyDecoder decoder;
  std::vector<DecodedInput> decoded;
  std::vector<KeyStroke> held;   // typed while the screen could not be shown
  std::vector<KeyStroke> batch;  // the keys of one read, delivered together
  std::int64_t interrupt_presses_ms[kInterruptPresses] = {kNever, kNever, kNever};
};

// The programs' tones as bells.
struct Bell {
  bool tone_on = false;
  std::int64_t last_sound_ms = kNever;
  std::int64_t last_bell_ms = kNever;
};

}  // namespace terminal_internal

struct Terminal {
  terminal_internal::Device device;
  terminal_internal::Styles styles;
  // The machine's screen where the programs last stopped. The terminal's own changes (a notice,
  // the hint, a new size, a repaint) are drawn over it, never over the programs at work.
  terminal_internal::MachineScreen stopped;
  terminal_internal::Shown shown;
  terminal_internal::Overlays overlays;
  terminal_internal::TypedInput input;
  terminal_internal::Bell bell;
  std::string out;  // one frame, written in one go
};

namespace terminal_internal {

// Output (terminal_output.cpp): bytes to the device, sequences into a frame.
void Send(Device& d, const std::string& bytes);
void AppendNumber(std::string& out, int value);
void AppendMoveTo(std::string& out, int row, int col);  // 0-based
// Hides or shows the cursor, where the terminal can.
void AppendCursorOff(const Device& d, std::string& out);
void AppendCursorOn(const Device& d, std::string& out);
void QuerySize(Device& d);
bool TooSmall(const Device& d);

// Rendering (terminal_render.cpp).
void BuildStyles(Styles& s, Render render);
// A terminal with fewer than 8 colours gets the rendering without colours.
Render RenderOf(const Terminal& t, bool mono_adapter);
// Sends the programs' screen where they last stopped, with the overlays over it.
void Present(Terminal* t, bool force);

// Overlays (terminal_overlay.cpp).
void DrawSmallNotice(Terminal* t);
bool NoticeActive(const Overlays& o);
// What covers the page's last row on a terminal without a row to spare, or null.
const std::string* OverLastRow(const Terminal& t);
// The notice over the last row or below the page, and the hint below it, into the frame.
void AppendOverlayRows(Terminal* t, bool whole_frame, bool notice_over);
// A key ends the programs' wait: a hint over the page's last row gives it back.
void EndWait(Overlays& o);
// Takes the notice away once its time has passed.
void ExpireNotice(Overlays& o, std::int64_t now_ms);
// Milliseconds until the notice goes, or -1 without one.
int NoticeTimeoutMs(const Overlays& o, std::int64_t now_ms);

}  // namespace terminal_internal
}  // namespace pc
