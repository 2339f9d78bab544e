// The terminal front-end: draws the visible page with ECMA-48 sequences, decodes typed keys
// into the keyboard buffer, and gives the terminal back as it found it on every way out.
#include "platform/frontend/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/frontend/charset.h"
#include "platform/frontend/terminfo_caps.h"
#include "platform/frontend/termkeys.h"
#include "platform/machine/cp437.h"

namespace pc {
namespace {

constexpr std::int64_t kNever = INT64_MIN / 2;
constexpr int kBeepGapMs = 200;     // tones closer than this belong to one beep...
constexpr int kBeepLengthMs = 250;  // ...unless a beep's length has passed since its bell
constexpr int kInterruptWindowMs = 2000;
constexpr int kInterruptPresses = 3;
constexpr int kNoticeMs = 3000;

// The sequences below go out only to a terminal whose terminfo entry has the capability.
constexpr char kAltScreenOn[] = "\x1b[?1049h";
constexpr char kAltScreenOff[] = "\x1b[?1049l";  // brings back the cursor saved on entry
constexpr char kCursorOff[] = "\x1b[?25l";
constexpr char kCursorOn[] = "\x1b[?25h";
constexpr char kRestoreShapeXterm[] = "\x1b[0 q";
constexpr char kRestoreShapeLinux[] = "\x1b[?0c";
constexpr char kClearPage[] = "\x1b[0m\x1b[H\x1b[2J";
constexpr char kAsciiSet[] = "\x1b(B";
constexpr char kLineDrawingSet[] = "\x1b(0";

// Prepared before any signal can come, so that a handler needs only write(2) and tcsetattr.
char g_restore_bytes[64];
std::size_t g_restore_length = 0;
termios g_saved_termios{};
int g_restore_in_fd = -1;
int g_restore_out_fd = -1;
volatile sig_atomic_t g_restore_armed = 0;

// PC colour numbers run blue-green-red (1 blue, 4 red); ANSI's run red-green-blue.
constexpr int kAnsiOfPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// How light each PC base colour looks, darkest first (black, blue, red, magenta, green, cyan,
// brown, grey), for rendering a colour screen without colours.
constexpr int kLightnessOfPcColour[8] = {0, 1, 4, 5, 2, 3, 6, 7};
// From red on, a background counts as light and shows as reverse video: a light area (a
// backdrop, a pop-up) stays apart from the dark ones beside it (its shadow) without colours.
constexpr int kLightBackground = 2;

enum class Render : std::uint8_t { kColour, kMonoAdapter, kMonoFromColour };

enum class CursorShape : std::uint8_t { kUnknown, kUnderline, kBlock };

// The machine's screen as a frame shows it: the visible page, its rendering and the cursor.
struct MachineScreen {
  std::uint8_t page[kPageBytes] = {};
  Render render = Render::kColour;
  bool cursor_visible = false;
  int cursor_col = 0;
  int cursor_row = 0;
  CursorShape shape = CursorShape::kUnknown;
};

}  // namespace

struct TerminalFrontEnd {
  int in_fd = -1;
  int out_fd = -1;
  TerminalOptions options;
  termios saved{};
  termios raw{};
  TerminalCaps caps;
  KeyDecoder decoder;
  int rows = kScreenRows;
  int cols = kScreenColumns;
  bool suspended = false;
  bool gone = false;  // a write failed: the terminal is no longer there
  bool utf8 = true;
  GlyphTable glyphs;  // when not utf8

  // The machine's screen where the programs last stopped. The terminal's own changes (a notice,
  // the hint, a new size, a repaint) are drawn over it, never over the programs at work.
  MachineScreen stopped;

  // What the terminal shows now.
  bool have_sent = false;
  std::uint8_t sent[kPageBytes] = {};
  bool row_stale[kScreenRows] = {};  // covered by a notice: redraw when it goes
  Render render = Render::kColour;
  bool styles_built = false;
  std::array<std::string, 256> sgr;
  std::array<bool, 256> hidden{};
  bool cursor_shown = false;
  int cursor_col = -1;
  int cursor_row = -1;
  CursorShape shape = CursorShape::kUnknown;
  bool small_notice_shown = false;

  std::string notice;
  std::int64_t notice_until_ms = 0;
  bool notice_changed = false;
  std::string hint;
  bool hint_changed = false;
  bool waiting = false;  // the programs wait for a key: the hint may cover the page's last row

  std::vector<KeyStroke> held;   // typed while the screen could not be shown
  std::vector<KeyStroke> batch;  // the keys of one read, delivered together

  std::int64_t interrupt_presses_ms[kInterruptPresses] = {kNever, kNever, kNever};
  bool tone_on = false;
  std::int64_t last_sound_ms = kNever;
  std::int64_t last_bell_ms = kNever;

  std::string out;  // one frame, written in one go
  std::vector<DecodedInput> decoded;
};

namespace {

bool WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

void Send(TerminalFrontEnd* t, const std::string& bytes) {
  if (t->gone || bytes.empty()) return;
  if (!WriteAll(t->out_fd, bytes.data(), bytes.size())) t->gone = true;
}

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int n = 0;
  if (value == 0) digits[n++] = '0';
  while (value > 0 && n < 11) {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  while (n > 0) out.push_back(digits[--n]);
}

void AppendMoveTo(std::string& out, int row, int col) {  // 0-based
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out.push_back(';');
  AppendNumber(out, col + 1);
  out.push_back('H');
}

// Hides or shows the cursor, where the terminal can.
void AppendCursorOff(const TerminalFrontEnd* t, std::string& out) {
  if (t->caps.cursor_visibility) out += kCursorOff;
}
void AppendCursorOn(const TerminalFrontEnd* t, std::string& out) {
  if (t->caps.cursor_visibility) out += kCursorOn;
}

void QuerySize(TerminalFrontEnd* t) {
  winsize ws{};
  if (ioctl(t->out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    t->cols = ws.ws_col;
    t->rows = ws.ws_row;
  } else {
    // A terminal that does not say its size is taken to be the size of the screen.
    t->cols = kScreenColumns;
    t->rows = kScreenRows;
  }
}

bool TooSmall(const TerminalFrontEnd* t) {
  return t->cols < kScreenColumns || t->rows < kScreenRows;
}

// The SGR sequence (from a full reset) of each attribute byte. In colour the blink bit
// (bit 7) blinks, SGR 5, as on a PC whose adapter is left in its blinking state; the
// background keeps its 8 colours.
void BuildStyles(TerminalFrontEnd* t, Render render) {
  for (int attr = 0; attr < 256; ++attr) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    bool blink = (attr & 0x80) != 0;
    bool bright = (fg & 0x08) != 0;
    std::string s = "\x1b[0";
    bool hide = false;
    if (render == Render::kColour) {
      s += ";";
      AppendNumber(s, (bright ? 90 : 30) + kAnsiOfPcColour[fg & 7]);
      s += ";";
      AppendNumber(s, 40 + kAnsiOfPcColour[bg]);
    } else if (render == Render::kMonoAdapter) {
      // The monochrome adapter's rules: foreground 0 on background 7 is reverse video,
      // foreground 0 otherwise invisible, foreground 1 underlined, anything else normal;
      // bit 3 is high intensity.
      int fg_base = fg & 7;
      if (fg_base == 0 && bg == 7) {
        s += ";7";
      } else if (fg_base == 0) {
        hide = true;
      } else if (fg_base == 1) {
        s += ";4";
      }
      if (bright && !hide) s += ";1";
    } else {
      // A colour screen without colours: reverse where the background is lighter than the
      // text, invisible where they are the same, bold for the high-intensity colours.
      int fg_light = kLightnessOfPcColour[fg & 7];
      int bg_light = kLightnessOfPcColour[bg];
      if (fg_light == bg_light && !bright) {
        hide = true;
      } else if (bg_light > fg_light || bg_light >= kLightBackground) {
        s += ";7";
      }
      if (bright && !hide) s += ";1";
    }
    if (blink && !hide) s += ";5";
    s += "m";
    t->sgr[static_cast<std::size_t>(attr)] = s;
    t->hidden[static_cast<std::size_t>(attr)] = hide;
  }
  t->render = render;
  t->styles_built = true;
}

CursorShape ShapeOf(const MachineState& m) {
  int start = m.bios_data[kBiosCursorStartLine] & 0x1F;
  int end = m.bios_data[kBiosCursorEndLine] & 0x1F;
  // Two or three scan lines at the bottom are an underline; taller (or wrapped) is a block.
  if (start <= end && end - start < 3) return CursorShape::kUnderline;
  return CursorShape::kBlock;
}

void AppendShape(const TerminalFrontEnd* t, std::string& out, CursorShape shape) {
  switch (t->caps.shapes) {
    case CursorShapes::kLinux:
      out += shape == CursorShape::kBlock ? "\x1b[?6c" : "\x1b[?2c";
      break;
    case CursorShapes::kXterm:
      out += shape == CursorShape::kBlock ? "\x1b[1 q" : "\x1b[3 q";  // blinking, as on a PC
      break;
    case CursorShapes::kNone:
      break;
  }
}

// The notice on a screen that is too small for the page, from its top-left corner: one phrase
// a line, a line wider than the screen wrapped at its blanks but never inside a size ("80 x 25",
// whose blanks are kKeptBlank until they are sent).
void DrawSmallNotice(TerminalFrontEnd* t) {
  constexpr char kKeptBlank = '\x1f';
  auto size = [&](int cols, int rows) {
    return std::to_string(cols) + kKeptBlank + 'x' + kKeptBlank + std::to_string(rows);
  };
  const std::string lines[] = {
      "kalorix-pc needs a terminal of at least " + size(80, 25) + ";",
      "this one is " + size(t->cols, t->rows) + ". Please make it larger.",
      "To end the run instead, press Ctrl-C three times within two seconds."};
  std::string& out = t->out;
  out.clear();
  out += "\x1b[0m\x1b[2J";
  AppendCursorOff(t, out);
  t->cursor_shown = false;
  int row = 0;
  auto width = static_cast<std::size_t>(t->cols);
  for (const std::string& text : lines) {
    std::size_t at = 0;
    while (at < text.size() && row < t->rows) {
      std::size_t take = text.size() - at;
      if (take > width) {
        take = width;
        std::size_t space = text.rfind(' ', at + width);
        if (space != std::string::npos && space > at) take = space - at;
      }
      AppendMoveTo(out, row, 0);
      for (std::size_t i = at; i < at + take; ++i) out += text[i] == kKeptBlank ? ' ' : text[i];
      at += take;
      while (at < text.size() && text[at] == ' ') ++at;
      ++row;
    }
  }
  Send(t, out);
  t->small_notice_shown = true;
  t->have_sent = false;
}

// Appends the glyph of `ch`; `line_drawing` says which set the terminal has selected.
void AppendGlyph(const TerminalFrontEnd* t, std::string& out, std::uint8_t ch, bool* line_drawing) {
  if (t->utf8) {
    AppendCp437AsUtf8(out, ch);
    return;
  }
  const TerminalGlyph& g = t->glyphs[ch];
  // Below 0x5F the two sets are the same.
  bool same_in_both = !g.line_drawing && static_cast<unsigned char>(g.byte) < 0x5F;
  if (g.line_drawing != *line_drawing && !same_in_both) {
    out += g.line_drawing ? kLineDrawingSet : kAsciiSet;
    *line_drawing = g.line_drawing;
  }
  out.push_back(g.byte);
}

bool NoticeActive(const TerminalFrontEnd* t) { return !t->notice.empty(); }
// A notice goes below the page when the terminal has a row to spare, over its last row when
// it has not.
bool NoticeOverPage(const TerminalFrontEnd* t) { return t->rows <= kScreenRows; }

// What covers the page's last row on a terminal without a row to spare: a notice, else the
// hint while the programs wait (and only then, so that what they drew there comes back).
const std::string* OverLastRow(const TerminalFrontEnd* t) {
  if (!NoticeOverPage(t)) return nullptr;
  if (NoticeActive(t)) return &t->notice;
  if (t->waiting && !t->hint.empty()) return &t->hint;
  return nullptr;
}

void AppendNoticeText(const TerminalFrontEnd* t, std::string& out, const std::string& text) {
  int row = NoticeOverPage(t) ? kScreenRows - 1 : kScreenRows;
  AppendMoveTo(out, row, 0);
  out += "\x1b[0;7m";
  std::string line = " " + text + " ";
  std::size_t room = static_cast<std::size_t>(kScreenColumns);
  if (line.size() > room) line.resize(room);
  out += line;
  out += "\x1b[0m\x1b[K";
}

void AppendNotice(const TerminalFrontEnd* t, std::string& out) {
  AppendNoticeText(t, out, t->notice);
}

// The row below the page, when there is one: the notice, else the hint, else nothing.
void AppendBelowPage(const TerminalFrontEnd* t, std::string& out) {
  if (NoticeActive(t)) {
    AppendNotice(t, out);
    return;
  }
  AppendMoveTo(out, kScreenRows, 0);
  out += "\x1b[0m";
  if (!t->hint.empty()) {
    std::string line = " " + t->hint;
    if (line.size() > static_cast<std::size_t>(kScreenColumns)) line.resize(kScreenColumns);
    out += line;
  }
  out += "\x1b[K";
}

void Notice(TerminalFrontEnd* t, const std::string& text, std::int64_t now_ms) {
  t->notice = text;
  for (char& c : t->notice) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  t->notice_until_ms = now_ms + kNoticeMs;
  t->notice_changed = true;
}

// What the terminal is given back: plain colours, autowrap, the main screen (without one, a
// clear page), a visible cursor of its own shape.
void BuildRestoreBytes(const TerminalFrontEnd* t) {
  std::string bytes = "\x1b[0m\x1b[?7h";
  bytes += t->caps.alt_screen ? kAltScreenOff : kClearPage;
  AppendCursorOn(t, bytes);
  if (t->caps.shapes == CursorShapes::kXterm) bytes += kRestoreShapeXterm;
  if (t->caps.shapes == CursorShapes::kLinux) bytes += kRestoreShapeLinux;
  if (!t->utf8) bytes += kAsciiSet;  // a frame cut short may have left the line-drawing set
  std::size_t n = bytes.size() < sizeof g_restore_bytes ? bytes.size() : sizeof g_restore_bytes;
  std::memcpy(g_restore_bytes, bytes.data(), n);
  g_restore_length = n;
  g_saved_termios = t->saved;
  g_restore_in_fd = t->in_fd;
  g_restore_out_fd = t->out_fd;
}

// A terminal with fewer than 8 colours gets the rendering without colours.
Render RenderOf(const TerminalFrontEnd* t, bool mono_adapter) {
  if (mono_adapter) return Render::kMonoAdapter;
  return t->options.monochrome || !t->caps.colours ? Render::kMonoFromColour : Render::kColour;
}

bool TakeOver(TerminalFrontEnd* t) {
  if (tcsetattr(t->in_fd, TCSADRAIN, &t->raw) != 0) return false;
  g_restore_armed = 1;
  QuerySize(t);
  t->have_sent = false;
  t->cursor_shown = false;
  t->shape = CursorShape::kUnknown;
  t->small_notice_shown = false;
  // The alternate screen, no autowrap (a glyph drawn wider than expected cannot scroll the
  // page), the cursor hidden until the first frame places it, a clear page in plain colours.
  std::string enter = t->caps.alt_screen ? kAltScreenOn : "";
  enter += "\x1b[?7l";
  AppendCursorOff(t, enter);
  enter += kClearPage;
  Send(t, enter);
  return true;
}

void GiveBack(TerminalFrontEnd* t) {
  Send(t, std::string(g_restore_bytes, g_restore_length));
  tcsetattr(t->in_fd, TCSADRAIN, &t->saved);
  g_restore_armed = 0;
}

}  // namespace

TerminalFrontEnd* OpenTerminal(int in_fd, int out_fd, const TerminalOptions& options,
                               std::string* error) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    *error =
        "TERM is not set, so the terminal is not known; run in a terminal such as xterm (which "
        "sets it), or use --keys FILE for a headless run";
    return nullptr;
  }
  if (std::strcmp(term, "dumb") == 0) {
    *error = std::string("this terminal (TERM=") + term +
             ") cannot place the cursor; run in a terminal such as xterm, or use --keys FILE "
             "for a headless run";
    return nullptr;
  }
  auto* t = new TerminalFrontEnd;
  t->in_fd = in_fd;
  t->out_fd = out_fd;
  t->options = options;
  t->decoder.esc_delay_ms = options.esc_delay_ms;
  t->caps = ReadTerminalCaps(term);
  if (!t->caps.places_cursor) {
    *error = std::string("this terminal (TERM=") + term +
             ") cannot place the cursor; run in a terminal such as xterm, or use --keys FILE "
             "for a headless run";
    delete t;
    return nullptr;
  }
  // Until the programs first stop, the terminal's page is clear.
  for (std::size_t cell = 0; cell < kPageBytes; cell += 2) {
    t->stopped.page[cell] = ' ';
    t->stopped.page[cell + 1] = 0x07;
  }
  t->stopped.render = RenderOf(t, false);
  t->utf8 = IsUtf8Codeset(options.codeset);
  if (!t->utf8) t->glyphs = BuildGlyphTable(options.codeset);
  if (tcgetattr(in_fd, &t->saved) != 0) {
    *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
    delete t;
    return nullptr;
  }
  // Raw input: every byte comes as typed, Ctrl-C, Ctrl-Z and Ctrl-S included (they are keys
  // of the PC keyboard; FeedTerminalInput decides what they do). Output as is, 8 bits.
  t->raw = t->saved;
  t->raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                           ICRNL | IXON | IXOFF);
  t->raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t->raw.c_cflag |= CS8;
  t->raw.c_cc[VMIN] = 1;
  t->raw.c_cc[VTIME] = 0;
  BuildRestoreBytes(t);
  if (!TakeOver(t)) {
    *error = std::string("cannot put the terminal in raw mode: ") + std::strerror(errno);
    tcsetattr(in_fd, TCSADRAIN, &t->saved);
    g_restore_armed = 0;
    delete t;
    return nullptr;
  }
  return t;
}

namespace {

// What one frame shows, taken from the machine at once.
struct Frame {
  // A copy: the programs go on writing while the frame is made, and `sent` must hold exactly
  // what went out.
  std::uint8_t page[kPageBytes];
  Render render = Render::kColour;
  bool cursor_visible = false;
  int cursor_col = 0;
  int cursor_row = 0;
  CursorShape shape = CursorShape::kUnknown;
  bool notice_over = false;  // a notice covers the page's last row
  bool all = false;          // every cell goes out
  bool hid_cursor = false;   // the frame hid the cursor while it drew
};

void TakeScreen(const TerminalFrontEnd* t, const MachineState& m, MachineScreen* s) {
  std::memcpy(s->page, VisiblePage(m), kPageBytes);
  s->render = RenderOf(t, m.bios_data[kBiosVideoMode] == kMonoMode);
  s->cursor_visible = CursorVisible(m);
  s->cursor_col = m.bios_data[kBiosCursorPage0];
  s->cursor_row = m.bios_data[kBiosCursorPage0 + 1];
  s->shape = ShapeOf(m);
}

void TakeFrame(const TerminalFrontEnd* t, bool force, Frame* f) {
  const MachineScreen& s = t->stopped;
  std::memcpy(f->page, s.page, kPageBytes);
  f->render = s.render;
  f->cursor_visible = s.cursor_visible;
  f->cursor_col = s.cursor_col;
  f->cursor_row = s.cursor_row;
  f->shape = s.shape;
  f->notice_over = OverLastRow(t) != nullptr;
  if (f->notice_over && f->cursor_row == kScreenRows - 1) f->cursor_visible = false;
  if (f->cursor_col >= kScreenColumns || f->cursor_row >= kScreenRows) f->cursor_visible = false;
  f->all = force || !t->have_sent || !t->styles_built || f->render != t->render;
}

bool FrameChangesNothing(const TerminalFrontEnd* t, const Frame& f) {
  bool cursor_same = f.cursor_visible == t->cursor_shown &&
                     (!f.cursor_visible || (f.cursor_col == t->cursor_col &&
                                            f.cursor_row == t->cursor_row && f.shape == t->shape));
  return !f.all && !t->notice_changed && !t->hint_changed && cursor_same &&
         std::memcmp(f.page, t->sent, kPageBytes) == 0;
}

// The cells that differ from what the terminal shows (all of them for a whole frame).
void AppendCells(TerminalFrontEnd* t, Frame* f) {
  std::string& out = t->out;
  if (f->all) {
    out += "\x1b[0m\x1b[2J";
    std::memset(t->row_stale, 0, sizeof t->row_stale);
  }
  bool line_drawing = false;
  int at_row = -1;
  int at_col = -1;
  int pen = -1;
  for (int row = 0; row < kScreenRows; ++row) {
    if (f->notice_over && row == kScreenRows - 1 && !f->all && !t->notice_changed &&
        !t->hint_changed)
      continue;
    bool row_all = f->all || t->row_stale[row];
    t->row_stale[row] = false;
    const std::uint8_t* cells = f->page + CellOffset(0, row);
    const std::uint8_t* before = t->sent + CellOffset(0, row);
    if (!row_all && std::memcmp(cells, before, kRowBytes) == 0) continue;
    for (int col = 0; col < kScreenColumns; ++col) {
      std::uint8_t ch = cells[CellOffset(col, 0)];
      std::uint8_t attr = cells[CellOffset(col, 0) + 1];
      if (!row_all && ch == before[CellOffset(col, 0)] && attr == before[CellOffset(col, 0) + 1])
        continue;
      if (t->cursor_shown && !f->hid_cursor && t->caps.cursor_visibility) {
        out += kCursorOff;  // no cursor running across the screen while it is drawn
        f->hid_cursor = true;
      }
      if (at_row != row || at_col != col) AppendMoveTo(out, row, col);
      if (pen != attr) {
        out += t->sgr[attr];
        pen = attr;
      }
      AppendGlyph(t, out, t->hidden[attr] ? std::uint8_t{' '} : ch, &line_drawing);
      at_row = row;
      // After the last column the terminal's cursor position is not to be trusted.
      at_col = col + 1 < kScreenColumns ? col + 1 : -1;
    }
  }
  if (line_drawing) out += kAsciiSet;
  std::memcpy(t->sent, f->page, kPageBytes);
}

// The notice over the last row or below the page, and the hint below it.
void AppendNoticeRows(TerminalFrontEnd* t, const Frame& f) {
  if (NoticeOverPage(t)) {
    const std::string* over = OverLastRow(t);
    if (over != nullptr && (f.all || t->notice_changed || t->hint_changed))
      AppendNoticeText(t, t->out, *over);
  } else if ((f.all && (NoticeActive(t) || !t->hint.empty())) || t->notice_changed ||
             t->hint_changed) {
    AppendBelowPage(t, t->out);
  }
  if (f.notice_over) t->row_stale[kScreenRows - 1] = true;  // repainted when the notice goes
  t->notice_changed = false;
  t->hint_changed = false;
}

void AppendCursor(TerminalFrontEnd* t, const Frame& f) {
  std::string& out = t->out;
  if (f.cursor_visible) {
    if (f.shape != t->shape) AppendShape(t, out, f.shape);
    AppendMoveTo(out, f.cursor_row, f.cursor_col);
    if (!t->cursor_shown || f.hid_cursor) AppendCursorOn(t, out);
  } else if (t->cursor_shown && !f.hid_cursor) {
    AppendCursorOff(t, out);
  }
  t->cursor_shown = f.cursor_visible;
  t->cursor_col = f.cursor_col;
  t->cursor_row = f.cursor_row;
  if (f.cursor_visible) t->shape = f.shape;
}

}  // namespace

namespace {

void Present(TerminalFrontEnd* t, bool force) {
  if (t->suspended || t->gone) return;
  if (TooSmall(t)) {
    if (force || !t->small_notice_shown) DrawSmallNotice(t);
    return;
  }
  t->small_notice_shown = false;
  Frame frame;
  TakeFrame(t, force, &frame);
  if (FrameChangesNothing(t, frame)) return;
  if (!t->styles_built || frame.render != t->render) BuildStyles(t, frame.render);
  t->out.clear();
  AppendCells(t, &frame);
  AppendNoticeRows(t, frame);
  AppendCursor(t, frame);
  t->have_sent = true;
  Send(t, t->out);
}

}  // namespace

void PresentScreen(TerminalFrontEnd* t, const MachineState& m, bool force) {
  if (t == nullptr) return;
  TakeScreen(t, m, &t->stopped);
  Present(t, force);
}

void RepaintScreen(TerminalFrontEnd* t, bool force) {
  if (t == nullptr) return;
  // A key that ends a wait takes the hint away with the programs' next stop, not before.
  if (force || t->notice_changed) Present(t, force);
}

namespace {

// A key ends the programs' wait: a hint over the page's last row gives it back.
void EndWait(TerminalFrontEnd* t) {
  if (!t->waiting) return;
  t->waiting = false;
  t->hint_changed = true;
}

// The keys of one read go in together: one push, one wake-up, so that a program finds all of
// them in the buffer or none, as the replay's [ ... ] group gives them. They go to the programs
// only once they can be seen answering them.
void DeliverBatch(TerminalFrontEnd* t, MachineState& m) {
  if (t->batch.empty()) return;
  if (TooSmall(t) || !t->held.empty()) {
    for (KeyStroke key : t->batch)
      if (t->held.size() < static_cast<std::size_t>(kKeyBufferSlots)) t->held.push_back(key);
  } else {
    EndWait(t);
    PushKeys(m, t->batch.data(), static_cast<int>(t->batch.size()));
  }
  t->batch.clear();
}

bool HeldKeysCanGo(const TerminalFrontEnd* t) {
  return !t->held.empty() && !TooSmall(t) && t->have_sent;
}

}  // namespace

TerminalRequest FeedTerminalInput(TerminalFrontEnd* t, MachineState& m, const std::uint8_t* bytes,
                                  std::size_t count, std::int64_t now_ms) {
  t->decoded.clear();
  DecodeKeyBytes(t->decoder, std::string_view(reinterpret_cast<const char*>(bytes), count), now_ms,
                 &t->decoded);
  TerminalRequest request = TerminalRequest::kNone;
  bool disk_change = false;
  t->batch.clear();
  for (const DecodedInput& input : t->decoded) {
    switch (input.kind) {
      case InputKind::kKey:
        t->batch.push_back(input.key);
        // Ctrl-C is the program's key 3, as on the PC. Three of them within two seconds
        // mean the user wants out of a program that no longer listens.
        if (input.key.character == 3) {
          for (int k = 0; k + 1 < kInterruptPresses; ++k)
            t->interrupt_presses_ms[k] = t->interrupt_presses_ms[k + 1];
          t->interrupt_presses_ms[kInterruptPresses - 1] = now_ms;
          if (now_ms - t->interrupt_presses_ms[0] <= kInterruptWindowMs)
            request = TerminalRequest::kInterrupt;
        }
        break;
      case InputKind::kSuspend:
        if (request != TerminalRequest::kInterrupt) request = TerminalRequest::kSuspend;
        break;
      case InputKind::kNextDisk:
        if (request != TerminalRequest::kNone) break;
        request = TerminalRequest::kNextDisk;
        // The keys typed before it go now; those after it wait until the disk is in.
        DeliverBatch(t, m);
        disk_change = true;
        break;
    }
  }
  if (disk_change) {
    for (KeyStroke key : t->batch)
      if (t->held.size() < static_cast<std::size_t>(kKeyBufferSlots)) t->held.push_back(key);
    t->batch.clear();
  }
  DeliverBatch(t, m);
  return request;
}

int PendingInputTimeoutMs(const TerminalFrontEnd* t, std::int64_t now_ms) {
  if (HeldKeysCanGo(t)) return 0;
  int timeout = DecoderTimeoutMs(t->decoder, now_ms);
  if (NoticeActive(t)) {
    std::int64_t left = t->notice_until_ms - now_ms;
    int notice = left > 0 ? static_cast<int>(left) : 0;
    if (timeout < 0 || notice < timeout) timeout = notice;
  }
  return timeout;
}

void ExpirePendingInput(TerminalFrontEnd* t, MachineState& m, std::int64_t now_ms) {
  t->decoded.clear();
  ExpireDecoder(t->decoder, now_ms, &t->decoded);
  t->batch.clear();
  if (HeldKeysCanGo(t)) t->batch.swap(t->held);
  for (const DecodedInput& input : t->decoded) {
    if (input.kind == InputKind::kKey) t->batch.push_back(input.key);
  }
  DeliverBatch(t, m);
  if (NoticeActive(t) && now_ms >= t->notice_until_ms) {
    t->notice.clear();
    t->notice_changed = true;
  }
}

void TerminalTone(TerminalFrontEnd* t, std::int64_t sound_ms) {
  // A beep is a few tones with short gaps; the bell rings for the first only. Beeps straight
  // after each other (a double beep) have no gap: a beep's length after a bell, the next tone
  // is the next beep's.
  bool quiet = !t->tone_on && sound_ms - t->last_sound_ms >= kBeepGapMs;
  bool next_beep = sound_ms - t->last_bell_ms >= kBeepLengthMs;
  if ((quiet || next_beep) && !t->suspended) {
    Send(t, "\a");
    t->last_bell_ms = sound_ms;
  }
  t->tone_on = true;
  t->last_sound_ms = sound_ms;
}

void TerminalSilence(TerminalFrontEnd* t, std::int64_t sound_ms) {
  if (t->tone_on) t->last_sound_ms = sound_ms;
  t->tone_on = false;
}

void TerminalNotice(TerminalFrontEnd* t, const std::string& text, std::int64_t now_ms) {
  Notice(t, text, now_ms);
}

void TerminalWaitHint(TerminalFrontEnd* t, const std::string& text, bool waiting) {
  if (text == t->hint && waiting == t->waiting) return;
  t->hint = text;
  t->waiting = waiting;
  t->hint_changed = true;
}

bool TerminalWaiting(const TerminalFrontEnd* t) { return t->waiting; }

void TerminalResized(TerminalFrontEnd* t) {
  QuerySize(t);
  t->have_sent = false;
  t->small_notice_shown = false;
}

void TerminalContinued(TerminalFrontEnd* t) {
  if (t->suspended) return;
  // Whoever stopped the runner may have changed the settings and drawn over the page.
  tcsetattr(t->in_fd, TCSADRAIN, &t->raw);
  TerminalResized(t);
}

void SuspendTerminal(TerminalFrontEnd* t) {
  if (t->suspended) return;
  GiveBack(t);
  t->suspended = true;
}

void ResumeTerminal(TerminalFrontEnd* t) {
  if (!t->suspended) return;
  t->suspended = false;
  TakeOver(t);
}

void CloseTerminal(TerminalFrontEnd* t) {
  if (t == nullptr) return;
  if (!t->suspended) GiveBack(t);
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
