// The terminal front-end's rendering: the SGR sequence of each attribute byte, the glyphs of
// code page 437, and the frame of the machine's screen: the cells that changed since the last,
// the overlays over them and the cursor.
#include <cstring>

#include "platform/frontend/terminal_state.h"
#include "platform/machine/cp437.h"

namespace pc {
namespace terminal_internal {
namespace {

constexpr char kAsciiSet[] = "\x1b(B";
constexpr char kLineDrawingSet[] = "\x1b(0";

// PC colour numbers run blue-green-red (1 blue, 4 red); ANSI's run red-green-blue.
constexpr int kAnsiOfPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// How light each PC base colour looks, darkest first (black, blue, red, magenta, green, cyan,
// brown, grey), for rendering a colour screen without colours.
constexpr int kLightnessOfPcColour[8] = {0, 1, 4, 5, 2, 3, 6, 7};
// From red on, a background counts as light and shows as reverse video: a light area (a
// backdrop, a pop-up) stays apart from the dark ones beside it (its shadow) without colours.
constexpr int kLightBackground = 2;

// The colour rendering's SGR parameters of a foreground and a background.
void AppendColour(std::string& s, int fg, int bg) {
  bool bright = (fg & 0x08) != 0;
  s += ";";
  AppendNumber(s, (bright ? 90 : 30) + kAnsiOfPcColour[fg & 7]);
  s += ";";
  AppendNumber(s, 40 + kAnsiOfPcColour[bg]);
}

// The monochrome adapter's rules: foreground 0 on background 7 is reverse video, foreground 0
// otherwise invisible, foreground 1 underlined, anything else normal; bit 3 is high intensity.
void AppendMonoAdapter(std::string& s, int fg, int bg, bool* hide) {
  int fg_base = fg & 7;
  if (fg_base == 0 && bg == 7) {
    s += ";7";
  } else if (fg_base == 0) {
    *hide = true;
  } else if (fg_base == 1) {
    s += ";4";
  }
  if ((fg & 0x08) != 0 && !*hide) s += ";1";
}

// A colour screen without colours: reverse where the background is lighter than the text,
// invisible where they are the same, bold for the high-intensity colours.
void AppendMonoFromColour(std::string& s, int fg, int bg, bool* hide) {
  bool bright = (fg & 0x08) != 0;
  int fg_light = kLightnessOfPcColour[fg & 7];
  int bg_light = kLightnessOfPcColour[bg];
  if (fg_light == bg_light && !bright) {
    *hide = true;
  } else if (bg_light > fg_light || bg_light >= kLightBackground) {
    s += ";7";
  }
  if (bright && !*hide) s += ";1";
}

CursorShape ShapeOf(const MachineState& m) {
  int start = m.bios_data[kBiosCursorStartLine] & 0x1F;
  int end = m.bios_data[kBiosCursorEndLine] & 0x1F;
  // Two or three scan lines at the bottom are an underline; taller (or wrapped) is a block.
  if (start <= end && end - start < 3) return CursorShape::kUnderline;
  return CursorShape::kBlock;
}

void AppendShape(const Device& d, std::string& out, CursorShape shape) {
  switch (d.caps.shapes) {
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

// Appends the glyph of `ch`; `line_drawing` says which set the terminal has selected.
void AppendGlyph(const Styles& s, std::string& out, std::uint8_t ch, bool* line_drawing) {
  if (s.utf8) {
    AppendCp437AsUtf8(out, ch);
    return;
  }
  const TerminalGlyph& g = s.glyphs[ch];
  // Below 0x5F the two sets are the same.
  bool same_in_both = !g.line_drawing && static_cast<unsigned char>(g.byte) < 0x5F;
  if (g.line_drawing != *line_drawing && !same_in_both) {
    out += g.line_drawing ? kLineDrawingSet : kAsciiSet;
    *line_drawing = g.line_drawing;
  }
  out.push_back(g.byte);
}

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

void TakeScreen(const Terminal& t, const MachineState& m, MachineScreen* s) {
  std::memcpy(s->page, VisiblePage(m), kPageBytes);
  s->render = RenderOf(t, m.bios_data[kBiosVideoMode] == kMonoMode);
  s->cursor_visible = CursorVisible(m);
  s->cursor_col = m.bios_data[kBiosCursorPage0];
  s->cursor_row = m.bios_data[kBiosCursorPage0 + 1];
  s->shape = ShapeOf(m);
}

void TakeFrame(const Terminal& t, bool force, Frame* f) {
  const MachineScreen& s = t.stopped;
  std::memcpy(f->page, s.page, kPageBytes);
  f->render = s.render;
  f->cursor_visible = s.cursor_visible;
  f->cursor_col = s.cursor_col;
  f->cursor_row = s.cursor_row;
  f->shape = s.shape;
  f->notice_over = OverLastRow(t) != nullptr;
  if (f->notice_over && f->cursor_row == kScreenRows - 1) f->cursor_visible = false;
  if (f->cursor_col >= kScreenColumns || f->cursor_row >= kScreenRows) f->cursor_visible = false;
  f->all = force || !t.shown.have_sent || !t.styles.built || f->render != t.styles.render;
}

bool FrameChangesNothing(const Terminal& t, const Frame& f) {
  const Shown& shown = t.shown;
  bool cursor_same =
      f.cursor_visible == shown.cursor_shown &&
      (!f.cursor_visible || (f.cursor_col == shown.cursor_col && f.cursor_row == shown.cursor_row &&
                             f.shape == shown.shape));
  return !f.all && !t.overlays.notice_changed && !t.overlays.hint_changed && cursor_same &&
         std::memcmp(f.page, shown.sent, kPageBytes) == 0;
}

// The changed cells of one row (all of them when `row_all`); `at_col` and `pen` carry where the
// terminal's cursor is and which attribute it draws with.
void AppendRowCells(Terminal* t, Frame* f, int row, bool row_all, int* at_row, int* at_col,
                    int* pen, bool* line_drawing) {
  std::string& out = t->out;
  const std::uint8_t* cells = f->page + CellOffset(0, row);
  const std::uint8_t* before = t->shown.sent + CellOffset(0, row);
  for (int col = 0; col < kScreenColumns; ++col) {
    std::uint8_t ch = cells[CellOffset(col, 0)];
    std::uint8_t attr = cells[CellOffset(col, 0) + 1];
    if (!row_all && ch == before[CellOffset(col, 0)] && attr == before[CellOffset(col, 0) + 1])
      continue;
    if (t->shown.cursor_shown && !f->hid_cursor && t->device.caps.cursor_visibility) {
      AppendCursorOff(t->device, out);  // no cursor running across the screen while it is drawn
      f->hid_cursor = true;
    }
    if (*at_row != row || *at_col != col) AppendMoveTo(out, row, col);
    if (*pen != attr) {
      out += t->styles.sgr[attr];
      *pen = attr;
    }
    AppendGlyph(t->styles, out, t->styles.hidden[attr] ? std::uint8_t{' '} : ch, line_drawing);
    *at_row = row;
    // After the last column the terminal's cursor position is not to be trusted.
    *at_col = col + 1 < kScreenColumns ? col + 1 : -1;
  }
}

// The cells that differ from what the terminal shows (all of them for a whole frame).
void AppendCells(Terminal* t, Frame* f) {
  Shown& shown = t->shown;
  if (f->all) {
    t->out += "\x1b[0m\x1b[2J";
    std::memset(shown.row_stale, 0, sizeof shown.row_stale);
  }
  bool line_drawing = false;
  int at_row = -1;
  int at_col = -1;
  int pen = -1;
  bool overlays_same = !t->overlays.notice_changed && !t->overlays.hint_changed;
  for (int row = 0; row < kScreenRows; ++row) {
    if (f->notice_over && row == kScreenRows - 1 && !f->all && overlays_same) continue;
    bool row_all = f->all || shown.row_stale[row];
    shown.row_stale[row] = false;
    if (!row_all &&
        std::memcmp(f->page + CellOffset(0, row), shown.sent + CellOffset(0, row), kRowBytes) == 0)
      continue;
    AppendRowCells(t, f, row, row_all, &at_row, &at_col, &pen, &line_drawing);
  }
  if (line_drawing) t->out += kAsciiSet;
  std::memcpy(shown.sent, f->page, kPageBytes);
}

void AppendCursor(Terminal* t, const Frame& f) {
  std::string& out = t->out;
  Shown& shown = t->shown;
  if (f.cursor_visible) {
    if (f.shape != shown.shape) AppendShape(t->device, out, f.shape);
    AppendMoveTo(out, f.cursor_row, f.cursor_col);
    if (!shown.cursor_shown || f.hid_cursor) AppendCursorOn(t->device, out);
  } else if (shown.cursor_shown && !f.hid_cursor) {
    AppendCursorOff(t->device, out);
  }
  shown.cursor_shown = f.cursor_visible;
  shown.cursor_col = f.cursor_col;
  shown.cursor_row = f.cursor_row;
  if (f.cursor_visible) shown.shape = f.shape;
}

}  // namespace

// The SGR sequence (from a full reset) of each attribute byte. In colour the blink bit
// (bit 7) blinks, SGR 5, as on a PC whose adapter is left in its blinking state; the
// background keeps its 8 colours.
void BuildStyles(Styles& s, Render render) {
  for (int attr = 0; attr < 256; ++attr) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    bool blink = (attr & 0x80) != 0;
    std::string sgr = "\x1b[0";
    bool hide = false;
    if (render == Render::kColour) {
      AppendColour(sgr, fg, bg);
    } else if (render == Render::kMonoAdapter) {
      AppendMonoAdapter(sgr, fg, bg, &hide);
    } else {
      AppendMonoFromColour(sgr, fg, bg, &hide);
    }
    if (blink && !hide) sgr += ";5";
    sgr += "m";
    s.sgr[static_cast<std::size_t>(attr)] = sgr;
    s.hidden[static_cast<std::size_t>(attr)] = hide;
  }
  s.render = render;
  s.built = true;
}

Render RenderOf(const Terminal& t, bool mono_adapter) {
  if (mono_adapter) return Render::kMonoAdapter;
  return t.styles.monochrome || !t.device.caps.colours ? Render::kMonoFromColour : Render::kColour;
}

void Present(Terminal* t, bool force) {
  if (t->device.suspended || t->device.gone) return;
  if (TooSmall(t->device)) {
    if (force || !t->shown.small_notice_shown) DrawSmallNotice(t);
    return;
  }
  t->shown.small_notice_shown = false;
  Frame frame;
  TakeFrame(*t, force, &frame);
  if (FrameChangesNothing(*t, frame)) return;
  if (!t->styles.built || frame.render != t->styles.render) BuildStyles(t->styles, frame.render);
  t->out.clear();
  AppendCells(t, &frame);
  AppendOverlayRows(t, frame.all, frame.notice_over);
  AppendCursor(t, frame);
  t->shown.have_sent = true;
  Send(t->device, t->out);
}

}  // namespace terminal_internal

void PresentScreen(Terminal* t, const MachineState& m, bool force) {
  if (t == nullptr) return;
  terminal_internal::TakeScreen(*t, m, &t->stopped);
  terminal_internal::Present(t, force);
}

void RepaintScreen(Terminal* t, bool force) {
  if (t == nullptr) return;
  // A key that ends a wait takes the hint away with the programs' next stop, not before.
  if (force || t->overlays.notice_changed) terminal_internal::Present(t, force);
}

}  // namespace pc
