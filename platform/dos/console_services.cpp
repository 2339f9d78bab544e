// Text console services on the machine's display memory and keyboard buffer.
#include "platform/dos/console_services.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/dos/disk_internal.h"
#include "platform/machine/machine.h"

namespace pc {

std::uint32_t console_detail::g_state_changes = 0;

namespace {

struct ConsoleState {
  WindowRect window;
  std::uint8_t attr = 0x07;
  int pending_scan = -1;  // the second code of an extended key already read
  std::function<void(WaitKind)> local_wait_handler;
};

ConsoleState g_console;

// A program that keeps looking at an empty keyboard waits in its own way. From its second look
// in a row on, a look at a screen that changed since it was last shown so is a stop where a
// terminal shows it; a single look (before a wait, or flushing typed keys) shows nothing.
struct LookState {
  int empty_looks = 0;
  std::uint8_t shown[kPageBytes + 4] = {};  // the page, then the cursor's place and shape
};

LookState g_looks;

[[noreturn]] void NoMachine() {
  std::fprintf(stderr, "kalorix: console used before the machine was attached\n");
  std::abort();
}

inline MachineState& M() {
  MachineState* m = Machine();
  if (m == nullptr) [[unlikely]]
    NoMachine();
  return *m;
}

std::uint8_t* ActivePage(MachineState& m) {
  return m.bios_data[kBiosVideoMode] == kMonoMode ? m.mono_memory : m.colour_memory;
}

// The cursor kept inside the current window: another program may have left it anywhere.
void CursorInWindow(const MachineState& m, int* col, int* row) {
  int c = m.bios_data[kBiosCursorPage0];
  int r = m.bios_data[kBiosCursorPage0 + 1];
  const WindowRect& w = g_console.window;
  if (c < w.x1 - 1) c = w.x1 - 1;
  if (c > w.x2 - 1) c = w.x2 - 1;
  if (r < w.y1 - 1) r = w.y1 - 1;
  if (r > w.y2 - 1) r = w.y2 - 1;
  *col = c;
  *row = r;
}

void PlaceCursor(MachineState& m, int col, int row) {
  m.bios_data[kBiosCursorPage0] = static_cast<std::uint8_t>(col);
  m.bios_data[kBiosCursorPage0 + 1] = static_cast<std::uint8_t>(row);
}

void FillCells(std::uint8_t* page, int col, int row, int count, std::uint8_t attr) {
  std::uint8_t* cell = page + CellOffset(col, row);
  for (int i = 0; i < count; ++i) {
    cell[kCellBytes * i] = ' ';
    cell[kCellBytes * i + 1] = attr;
  }
}

void ScrollRect(std::uint8_t* page, int left, int top, int right, int bottom, std::uint8_t attr) {
  int width_bytes = (right - left + 1) * kCellBytes;
  for (int r = top; r < bottom; ++r) {
    std::memmove(page + CellOffset(left, r), page + CellOffset(left, r + 1),
                 static_cast<std::size_t>(width_bytes));
  }
  FillCells(page, left, bottom, right - left + 1, attr);
}

// One character through the teletype rules of the current window.
void PutChar(std::uint8_t ch, int* col, int* row) {
  MachineState& m = M();
  const WindowRect& w = g_console.window;
  std::uint8_t* page = ActivePage(m);
  switch (ch) {
    case 7:
      NotifyTone(800);
      NotifySilence();
      return;
    case 8:
      if (*col > w.x1 - 1) --*col;
      return;
    case 10:
      break;  // line feed: down one row below
    case 13:
      *col = w.x1 - 1;
      return;
    default:
      page[CellOffset(*col, *row)] = ch;
      page[CellOffset(*col, *row) + 1] = g_console.attr;
      if (++*col <= w.x2 - 1) return;
      *col = w.x1 - 1;
      break;
  }
  if (*row < w.y2 - 1) {
    ++*row;
  } else {
    ScrollRect(page, w.x1 - 1, w.y1 - 1, w.x2 - 1, w.y2 - 1, g_console.attr);
  }
}

bool RunnerAlive(const MachineState& m) {
  return m.runner_pid <= 0 || kill(m.runner_pid, 0) == 0 || errno != ESRCH;
}

// Blocks until the keyboard buffer holds a key. This is the one place where a program waits
// for the keyboard, so that the runner can tell a wait from a poll.
void WaitForKey(WaitKind kind) {
  MachineState& m = M();
  g_looks.empty_looks = 0;
  std::optional<std::uint32_t> empty_at = EmptyAtTail(m);
  if (!empty_at) return;
  if (ChannelFd() < 0) {
    if (g_console.local_wait_handler) g_console.local_wait_handler(kind);
    if (!KeyWaiting(m)) {
      std::fprintf(stderr, "kalorix: a program waited for a key and none came\n");
      std::abort();
    }
    return;
  }
  // The runner counts every key below this tail as taken.
  std::uint32_t seen = *empty_at;
  NotifyWait(kind, seen);
  // Once a wait has lasted a batch's half second, the files closed before it go onto the disks
  // rather than at the next disk access, which a user's answer may be long in coming to.
  bool held_back_written = false;
  while (!KeyWaiting(m)) {
    SleepOnKeyboard(m, seen, held_back_written ? 1000 : 500);
    if (!held_back_written && !KeyWaiting(m)) {
      disk_internal::WriteHeldBackDrives();
      held_back_written = true;
    }
    seen = m.keyboard.tail.load(std::memory_order_acquire);
    if (!KeyWaiting(m) && !RunnerAlive(m)) std::_Exit(1);
  }
}

// Cells written straight into display memory when `count` plain characters (no teletype
// controls; `digits_only` says so without looking) fit on the cursor's row inside the window; false
// leaves everything as it was. Programs write running counts this way once per record, so nothing
// here looks anything up twice.
bool WriteInRow(MachineState& m, const char* text, int count, int pad, bool digits_only) {
  int col = 0;
  int row = 0;
  CursorInWindow(m, &col, &row);
  if (pad + count >= g_console.window.x2 - col) return false;
  for (int i = 0; i < count && !digits_only; ++i) {
    auto ch = static_cast<std::uint8_t>(text[i]);
    if (ch == 7 || ch == 8 || ch == 10 || ch == 13) return false;
  }
  const std::uint8_t attr = g_console.attr;
  std::uint8_t* cell = ActivePage(m) + CellOffset(col, row);
  for (int i = 0; i < pad; ++i) {
    *cell++ = ' ';
    *cell++ = attr;
  }
  for (int i = 0; i < count; ++i) {
    *cell++ = static_cast<std::uint8_t>(text[i]);
    *cell++ = attr;
  }
  PlaceCursor(m, col + pad + count, row);
  return true;
}

void WriteThroughTeletype(const char* text, std::size_t count, int pad) {
  int col = 0;
  int row = 0;
  CursorInWindow(M(), &col, &row);
  for (int i = 0; i < pad; ++i) PutChar(' ', &col, &row);
  for (std::size_t i = 0; i < count; ++i) PutChar(static_cast<std::uint8_t>(text[i]), &col, &row);
  PlaceCursor(M(), col, row);
}

}  // namespace

bool SetConsoleWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || x1 > x2 || x2 > kScreenColumns || y1 < 1 || y1 > y2 || y2 > kScreenRows)
    return false;
  ++console_detail::g_state_changes;
  g_console.window = {static_cast<std::uint8_t>(x1), static_cast<std::uint8_t>(y1),
                      static_cast<std::uint8_t>(x2), static_cast<std::uint8_t>(y2)};
  PlaceCursor(M(), x1 - 1, y1 - 1);
  return true;
}

WindowRect ConsoleWindow() { return g_console.window; }

void GotoXY(int x, int y) {
  const WindowRect& w = g_console.window;
  int col = w.x1 - 1 + x - 1;
  int row = w.y1 - 1 + y - 1;
  if (x < 1 || y < 1 || col > w.x2 - 1 || row > w.y2 - 1) return;
  PlaceCursor(M(), col, row);
}

int WhereX() {
  int col = 0;
  int row = 0;
  CursorInWindow(M(), &col, &row);
  return col - (g_console.window.x1 - 1) + 1;
}

int WhereY() {
  int col = 0;
  int row = 0;
  CursorInWindow(M(), &col, &row);
  return row - (g_console.window.y1 - 1) + 1;
}

void ClearWindow() {
  const WindowRect& w = g_console.window;
  std::uint8_t* page = ActivePage(M());
  for (int r = w.y1 - 1; r <= w.y2 - 1; ++r)
    FillCells(page, w.x1 - 1, r, w.x2 - w.x1 + 1, g_console.attr);
  PlaceCursor(M(), w.x1 - 1, w.y1 - 1);
}

void ClearToLineEnd() {
  int col = 0;
  int row = 0;
  CursorInWindow(M(), &col, &row);
  FillCells(ActivePage(M()), col, row, g_console.window.x2 - col, g_console.attr);
}

void SetTextAttr(std::uint8_t attr) {
  ++console_detail::g_state_changes;
  g_console.attr = attr;
}
std::uint8_t TextAttr() { return g_console.attr; }

void SetTextForeground(std::uint8_t colour) {
  ++console_detail::g_state_changes;
  // Colours 16-31 are the blinking forms of 0-15.
  g_console.attr = static_cast<std::uint8_t>((g_console.attr & 0x70) | (colour & 0x0F) |
                                             ((colour & 0x10) != 0 ? 0x80 : 0));
}

void SetTextBackground(std::uint8_t colour) {
  ++console_detail::g_state_changes;
  g_console.attr = static_cast<std::uint8_t>((g_console.attr & 0x8F) | ((colour & 0x07) << 4));
}

void WriteText(std::string_view text) {
  // No row holds more than 80 cells: longer texts wrap through the teletype rules anyway.
  if (text.size() < kScreenColumns &&
      WriteInRow(M(), text.data(), static_cast<int>(text.size()), 0, false))
    return;
  WriteThroughTeletype(text.data(), text.size(), 0);
}

void WriteChar(char ch) {
  if (!WriteInRow(M(), &ch, 1, 0, false)) WriteThroughTeletype(&ch, 1, 0);
}

void WriteInt(long value, int width) {
  // Programs show running counts once per record: the digits of the last number are kept, and
  // the next one up is a carry through them instead of a round of divisions.
  static char digits[24];
  static char* first = digits + sizeof digits;
  static long last = 0;
  static bool have_last = false;
  char* const end = digits + sizeof digits;
  if (have_last && last >= 0 && last < LONG_MAX && value == last + 1) {
    char* d = end;
    while (d != first && *(d - 1) == '9') *--d = '0';
    if (d == first) {
      *--first = '1';
    } else {
      ++*(d - 1);
    }
  } else {
    first = end;
    unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
      *--first = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--first = '-';
  }
  last = value;
  have_last = true;
  auto n = static_cast<int>(end - first);
  int pad = width > n ? width - n : 0;
  if (!WriteInRow(M(), first, n, pad, true))
    WriteThroughTeletype(first, static_cast<std::size_t>(n), pad);
}

void EndLine() { WriteText("\r\n"); }

void RunningNumber::PlaceCursor(MachineState* m) const { pc::PlaceCursor(*m, end_col_, row_); }

// A Show that is not the inline case: a carry through trailing nines, or the slow way.
void RunningNumber::ShowCarried(int x, int y, long value, int width) {
  MachineState& m = M();
  bool next = valid_ && value > last_ && value - last_ == 1 && x == x_ && y == y_ &&
              width == width_ && state_changes_ == console_detail::g_state_changes &&
              &m == machine_ && m.bios_data[kBiosVideoMode] == mode_;
  // One digit more than the cells take goes the slow way too.
  if (!next || (first_ == kDigits - width_ && digits_[first_] == '9')) {
    GotoXY(x, y);
    WriteInt(value, width);
    Remember(x, y, value, width);
    return;
  }
  last_ = value;
  // The digits that change: a carry through the trailing nines, and the digit before them
  // (a new leading 1 takes the place of a blank).
  int d = kDigits - 1;
  std::uint8_t* cell = cells_ + kCellBytes * (width_ - 1);
  while (d >= first_ && digits_[d] == '9') {
    digits_[d--] = '0';
    *cell = '0';
    cell -= kCellBytes;
  }
  if (d < first_) {
    first_ = d;
    digits_[d] = '1';
  } else {
    ++digits_[d];
  }
  *cell = static_cast<std::uint8_t>(digits_[d]);
  if (m.bios_data[kBiosCursorPage0] != end_col_ || m.bios_data[kBiosCursorPage0 + 1] != row_)
    PlaceCursor(&m);
}

// After a write the slow way: keeps what the next Show needs when that write filled `width`
// cells on one row inside the window, with a non-negative number no wider than the cells.
void RunningNumber::Remember(int x, int y, long value, int width) {
  valid_ = false;
  const WindowRect& w = g_console.window;
  int col = w.x1 - 1 + x - 1;
  int row = w.y1 - 1 + y - 1;
  if (x < 1 || y < 1 || row > w.y2 - 1 || value < 0 || width < 1 || width >= kDigits ||
      col + width >= w.x2)
    return;
  first_ = kDigits;
  long rest = value;
  do {
    digits_[--first_] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (kDigits - first_ > width) return;
  x_ = x;
  y_ = y;
  width_ = width;
  last_ = value;
  state_changes_ = console_detail::g_state_changes;
  machine_ = &M();
  mode_ = machine_->bios_data[kBiosVideoMode];
  cells_ = ActivePage(*machine_) + CellOffset(col, row);
  end_col_ = static_cast<std::uint8_t>(col + width);
  row_ = static_cast<std::uint8_t>(row);
  valid_ = true;
}

namespace {

void LookedAtEmptyKeyboard(const MachineState& m) {
  if (m.headless != 0) return;
  if (g_looks.empty_looks < 3) ++g_looks.empty_looks;
  if (g_looks.empty_looks < 2) return;
  std::uint8_t now[sizeof g_looks.shown];
  std::memcpy(now, VisiblePage(m), kPageBytes);
  now[kPageBytes] = m.bios_data[kBiosCursorPage0];
  now[kPageBytes + 1] = m.bios_data[kBiosCursorPage0 + 1];
  now[kPageBytes + 2] = m.bios_data[kBiosCursorStartLine];
  now[kPageBytes + 3] = m.bios_data[kBiosCursorEndLine];
  if (g_looks.empty_looks == 3 && std::memcmp(now, g_looks.shown, sizeof now) == 0) return;
  std::memcpy(g_looks.shown, now, sizeof now);
  NotifyFlush();
}

}  // namespace

bool KeyAvailable() {
  MachineState& m = M();
  if (g_console.pending_scan >= 0 || KeyWaiting(m)) {
    g_looks.empty_looks = 0;
    return true;
  }
  LookedAtEmptyKeyboard(m);
  return false;
}

std::uint8_t ReadKey() {
  if (g_console.pending_scan >= 0) {
    auto scan = static_cast<std::uint8_t>(g_console.pending_scan);
    g_console.pending_scan = -1;
    return scan;
  }
  KeyStroke key;
  // No wait shows the screen a typed-ahead key answers: send it along when asked to.
  if (M().snapshot_typed_ahead != 0 && KeyWaiting(M())) NotifyTypedAhead();
  for (;;) {
    WaitForKey(WaitKind::kKeyRead);
    if (PopKey(M(), &key)) break;
  }
  if (key.character == 0) g_console.pending_scan = key.scan;
  return key.character;
}

void WaitKeyAvailable() {
  if (KeyAvailable()) return;
  WaitForKey(WaitKind::kKeyAvailable);
}

void Tone(int hz) { NotifyTone(hz); }
void Silence() { NotifySilence(); }

void Delay(int ms) {
  if (ms <= 0) return;
  NotifyDelay(ms);
  const MachineState& m = M();
  if (m.headless != 0 && m.real_time == 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) {
  MachineState& m = M();
  m.bios_data[kBiosCursorStartLine] = start_line;
  m.bios_data[kBiosCursorEndLine] = end_line;
}

std::uint8_t VideoMode() { return M().bios_data[kBiosVideoMode]; }

void GetVideoCursor(int* column, int* row) {
  const MachineState& m = M();
  *column = m.bios_data[kBiosCursorPage0];
  *row = m.bios_data[kBiosCursorPage0 + 1];
}

void SetVideoCursor(int column, int row) {
  if (column < 0 || column >= kScreenColumns || row < 0 || row >= kScreenRows) return;
  PlaceCursor(M(), column, row);
}

void WriteCellAtCursor(std::uint8_t ch, std::uint8_t attr) {
  MachineState& m = M();
  int col = m.bios_data[kBiosCursorPage0];
  int row = m.bios_data[kBiosCursorPage0 + 1];
  if (col >= kScreenColumns || row >= kScreenRows) return;
  std::uint8_t* cell = ActivePage(m) + CellOffset(col, row);
  cell[0] = ch;
  cell[1] = attr;
}

void ScrollRectUp(int left, int top, int right, int bottom, std::uint8_t attr) {
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > kScreenColumns - 1) right = kScreenColumns - 1;
  if (bottom > kScreenRows - 1) bottom = kScreenRows - 1;
  if (left > right || top > bottom) return;
  ScrollRect(ActivePage(M()), left, top, right, bottom, attr);
}

std::uint16_t EquipmentListWord() { return EquipmentWord(M()); }

std::uint8_t* ColourDisplayMemory() { return M().colour_memory; }
std::uint8_t* MonoDisplayMemory() { return M().mono_memory; }
std::uint8_t BiosDataByte(int offset) { return M().bios_data[offset & 0xFF]; }

void ResetConsoleState() {
  ++console_detail::g_state_changes;
  g_console.window = WindowRect{};
  g_console.attr = 0x07;
  g_console.pending_scan = -1;
}

void SetLocalWaitHandler(std::function<void(WaitKind)> handler) {
  g_console.local_wait_handler = std::move(handler);
}

}  // namespace pc
