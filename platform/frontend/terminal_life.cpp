// The terminal front-end's life: taking the terminal over (raw mode, alternate screen), giving
// it back on every way out (a stop, the end, a fatal signal, whose restore is prepared before
// any signal can come), and a new size or a continue after a stop.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/frontend/terminal_state.h"

namespace pc {
namespace {

using terminal_internal::Device;

// The sequences below go out only to a terminal whose terminfo entry has the capability.
constexpr char kAltScreenOn[] = "\x1b[?1049h";
constexpr char kAltScreenOff[] = "\x1b[?1049l";  // brings back the cursor saved on entry
constexpr char kRestoreShapeXterm[] = "\x1b[0 q";
constexpr char kRestoreShapeLinux[] = "\x1b[?0c";
constexpr char kClearPage[] = "\x1b[0m\x1b[H\x1b[2J";
constexpr char kAsciiSet[] = "\x1b(B";

// Prepared before any signal can come, so that a handler needs only write(2) and tcsetattr.
char g_restore_bytes[64];
std::size_t g_restore_length = 0;
termios g_saved_termios{};
int g_restore_in_fd = -1;
int g_restore_out_fd = -1;
volatile sig_atomic_t g_restore_armed = 0;

// What the terminal is given back: plain colours, autowrap, the main screen (without one, a
// clear page), a visible cursor of its own shape.
void BuildRestoreBytes(const Terminal& t) {
  const Device& d = t.device;
  std::string bytes = "\x1b[0m\x1b[?7h";
  bytes += d.caps.alt_screen ? kAltScreenOff : kClearPage;
  terminal_internal::AppendCursorOn(d, bytes);
  if (d.caps.shapes == CursorShapes::kXterm) bytes += kRestoreShapeXterm;
  if (d.caps.shapes == CursorShapes::kLinux) bytes += kRestoreShapeLinux;
  if (!t.styles.utf8) bytes += kAsciiSet;  // a frame cut short may have left the line-drawing set
  std::size_t n = bytes.size() < sizeof g_restore_bytes ? bytes.size() : sizeof g_restore_bytes;
  std::memcpy(g_restore_bytes, bytes.data(), n);
  g_restore_length = n;
  g_saved_termios = d.saved;
  g_restore_in_fd = d.in_fd;
  g_restore_out_fd = d.out_fd;
}

bool TakeOver(Terminal* t) {
  Device& d = t->device;
  if (tcsetattr(d.in_fd, TCSADRAIN, &d.raw) != 0) return false;
  g_restore_armed = 1;
  terminal_internal::QuerySize(d);
  t->shown.have_sent = false;
  t->shown.cursor_shown = false;
  t->shown.shape = terminal_internal::CursorShape::kUnknown;
  t->shown.small_notice_shown = false;
  // The alternate screen, no autowrap (a glyph drawn wider than expected cannot scroll the
  // page), the cursor hidden until the first frame places it, a clear page in plain colours.
  std::string enter = d.caps.alt_screen ? kAltScreenOn : "";
  enter += "\x1b[?7l";
  terminal_internal::AppendCursorOff(d, enter);
  enter += kClearPage;
  terminal_internal::Send(d, enter);
  return true;
}

void GiveBack(Terminal* t) {
  terminal_internal::Send(t->device, std::string(g_restore_bytes, g_restore_length));
  tcsetattr(t->device.in_fd, TCSADRAIN, &t->device.saved);
  g_restore_armed = 0;
}

// False with the reason when TERM names a terminal that cannot show the machine.
bool TermCanPlaceCursor(const char* term, const TerminalCaps* caps, std::string* error) {
  if (term == nullptr || *term == '\0') {
    *error =
        "TERM is not set, so the terminal is not known; run in a terminal such as xterm (which "
        "sets it), or use --keys FILE for a headless run";
    return false;
  }
  if (std::strcmp(term, "dumb") == 0 || (caps != nullptr && !caps->places_cursor)) {
    *error = std::string("this terminal (TERM=") + term +
             ") cannot place the cursor; run in a terminal such as xterm, or use --keys FILE "
             "for a headless run";
    return false;
  }
  return true;
}

// Raw input: every byte comes as typed, Ctrl-C, Ctrl-Z and Ctrl-S included (they are keys of the
// PC keyboard; FeedTerminalInput decides what they do). Output as is, 8 bits.
termios RawSettings(const termios& saved) {
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// The front-end before it touches the terminal: its capabilities, character set and a clear
// page for the programs' screen until they first stop.
Terminal* NewTerminal(int in_fd, int out_fd, const TerminalOptions& options, const char* term) {
  auto* t = new Terminal;
  t->device.in_fd = in_fd;
  t->device.out_fd = out_fd;
  t->device.caps = ReadTerminalCaps(term);
  t->input.decoder.esc_delay_ms = options.esc_delay_ms;
  t->styles.monochrome = options.monochrome;
  t->styles.utf8 = IsUtf8Codeset(options.codeset);
  if (!t->styles.utf8) t->styles.glyphs = BuildGlyphTable(options.codeset);
  for (std::size_t cell = 0; cell < kPageBytes; cell += 2) {
    t->stopped.page[cell] = ' ';
    t->stopped.page[cell + 1] = 0x07;
  }
  t->stopped.render = terminal_internal::RenderOf(*t, false);
  return t;
}

}  // namespace

Terminal* OpenTerminal(int in_fd, int out_fd, const TerminalOptions& options, std::string* error) {
  const char* term = std::getenv("TERM");
  if (!TermCanPlaceCursor(term, nullptr, error)) return nullptr;
  Terminal* t = NewTerminal(in_fd, out_fd, options, term);
  Device& d = t->device;
  if (!TermCanPlaceCursor(term, &d.caps, error)) {
    delete t;
    return nullptr;
  }
  if (tcgetattr(in_fd, &d.saved) != 0) {
    *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
    delete t;
    return nullptr;
  }
  d.raw = RawSettings(d.saved);
  BuildRestoreBytes(*t);
  if (!TakeOver(t)) {
    *error = std::string("cannot put the terminal in raw mode: ") + std::strerror(errno);
    tcsetattr(in_fd, TCSADRAIN, &d.saved);
    g_restore_armed = 0;
    delete t;
    return nullptr;
  }
  return t;
}

void TerminalResized(Terminal* t) {
  terminal_internal::QuerySize(t->device);
  t->shown.have_sent = false;
  t->shown.small_notice_shown = false;
}

void TerminalContinued(Terminal* t) {
  if (t->device.suspended) return;
  // Whoever stopped the runner may have changed the settings and drawn over the page.
  tcsetattr(t->device.in_fd, TCSADRAIN, &t->device.raw);
  TerminalResized(t);
}

void SuspendTerminal(Terminal* t) {
  if (t->device.suspended) return;
  GiveBack(t);
  t->device.suspended = true;
}

void ResumeTerminal(Terminal* t) {
  if (!t->device.suspended) return;
  t->device.suspended = false;
  TakeOver(t);
}

bool TerminalGone(const Terminal* t) {
  if (t->device.gone) return true;
  // A terminal hung up (its window closed) says so to poll before anything is written to it.
  pollfd p{t->device.in_fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void CloseTerminal(Terminal* t) {
  if (t == nullptr) return;
  if (!t->device.suspended) GiveBack(t);
  delete t;
}

void EmergencyRestoreTerminal() {
  if (g_restore_armed == 0) return;
  g_restore_armed = 0;
  int saved_errno = errno;
  const char* data = g_restore_bytes;
  std::size_t left = g_restore_length;
  while (left > 0) {
    ssize_t written = write(g_restore_out_fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  tcsetattr(g_restore_in_fd, TCSANOW, &g_saved_termios);
  errno = saved_errno;
}

}  // namespace pc
