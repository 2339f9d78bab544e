// kalorix-pc on a pseudo-terminal, read back by libvterm: what the terminal shows equals the
// display memory, typed sequences arrive as the right keys, and every way out gives the
// terminal back as it was.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine/cp437.h"
#include "tests/frontend/pty_terminal.h"
#include "tests/programs/probe_pattern.h"
#include "tests/support/disk_tools.h"
#include "tests/support/run_machine.h"

namespace {

using testterm::BinPath;
using testterm::PtyTerminal;

// ANSI colour index of each PC colour (PC 1 is blue, ANSI 4; PC 4 red, ANSI 1; PC 6 brown
// shows as ANSI yellow).
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Start takes argv[0] as the path to execute, so the runner goes in front; what follows is its
// options, then the DOS-side program and that program's arguments.
std::vector<std::string> Runner(std::vector<std::string> args) {
  args.insert(args.begin(), BinPath("kalorix-pc"));
  return args;
}

std::string Probe() { return BinPath("screen-probe"); }

// Waits for the runner's end: whether it exited with `code`, and how it ended if not.
testing::AssertionResult ExitsWith(PtyTerminal& t, int code, int quiet_ms = PtyTerminal::kQuietMs) {
  int status = t.WaitExit(quiet_ms);
  if (WIFEXITED(status) && WEXITSTATUS(status) == code) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "wait status " << status << ", not exit code " << code;
}

// Tells whether a frame of the pattern has arrived, from two samples: the glyph at row 22, column
// 10 stands for the phase and the text on row 24 for the bottom of the page. It also needs the
// alternate screen, so it is false once the runner has left or given the terminal back. Attributes
// and the other cells are not looked at; ExpectColourPattern does that afterwards.
bool ShowsPhase(const PtyTerminal& t, int phase) {
  std::uint8_t ch = 0;
  std::uint8_t attr = 0;
  probe::PatternCell(phase, 22, 10, &ch, &attr);
  VTermScreenCell cell = t.Cell(22, 10);
  return t.AltScreen() && cell.chars[0] == pc::Cp437ToUnicode(ch) &&
         t.RowText(24).starts_with("abcdefghij");
}

// A frame reaches the test in pieces, and the cells above hold before its last ones have come.
// A frame hides the cursor from its first cell and phase 0 shows it at the end: phase 0 is read
// whole once the cursor shows.
bool ShowsWholePhase0(const PtyTerminal& t) { return ShowsPhase(t, 0) && t.CursorVisible(); }

// libvterm reports 0 for a cell that holds nothing, so an erased cell and one with a written blank
// compare equal.
char32_t Glyph(const VTermScreenCell& cell) { return cell.chars[0] == 0 ? U' ' : cell.chars[0]; }

// std::to_string widens the bytes to int, so control and graphic characters appear in the message
// as numbers.
std::string Where(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  return "row " + std::to_string(row) + " col " + std::to_string(col) + " char " +
         std::to_string(ch) + " attr " + std::to_string(attr);
}

// Every cell of the pattern in colour: glyph, foreground, background, blink.
void ExpectColourPattern(const PtyTerminal& t, int phase) {
  // Both loops stop at five wrong cells: a screen that is wrong throughout would otherwise report
  // up to 2000 failures before the dump.
  int wrong = 0;
  for (int row = 0; row < 25 && wrong < 5; ++row) {
    for (int col = 0; col < 80 && wrong < 5; ++col) {
      std::uint8_t ch = 0;
      std::uint8_t attr = 0;
      probe::PatternCell(phase, row, col, &ch, &attr);
      VTermScreenCell cell = t.Cell(row, col);
      // Attribute 0x1E: the low three bits are 6, which maps to 3, and the bright bit adds 8,
      // giving foreground 11; bits 4 to 6 are 1, giving background 4. Bit 7 is blink, so it is
      // masked out of the background.
      int fg = kAnsiOf[attr & 7] + ((attr & 8) != 0 ? 8 : 0);
      int bg = kAnsiOf[(attr >> 4) & 7];
      // The colours are tested for being indexed before their idx is read, since a VTermColor is a
      // union. Brightness has to come from the indexes 8 to 15, so bold must be off, and reverse
      // too, or the right numbers would still look wrong.
      bool ok = Glyph(cell) == pc::Cp437ToUnicode(ch) && VTERM_COLOR_IS_INDEXED(&cell.fg) &&
                VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.fg.indexed.idx == fg &&
                cell.bg.indexed.idx == bg && cell.attrs.blink == ((attr & 0x80) != 0 ? 1 : 0) &&
                cell.attrs.bold == 0 && cell.attrs.reverse == 0 && cell.width == 1;
      if (!ok) {
        ++wrong;
        ADD_FAILURE() << Where(row, col, ch, attr) << ": shows U+" << std::hex
                      << static_cast<unsigned>(Glyph(cell)) << " fg " << std::dec
                      << int{cell.fg.indexed.idx} << " bg " << int{cell.bg.indexed.idx} << " blink "
                      << cell.attrs.blink;
      }
    }
  }
  if (wrong > 0) ADD_FAILURE() << t.Dump();
}

TEST(TerminalScreen, ColourCellsAndCursorEqualDisplayMemory) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({Probe(), "paint"}), {}));
  ASSERT_TRUE(t.WaitFor([&] { return ShowsPhase(t, 0) && t.CursorVisible(); })) << t.Dump();
  ExpectColourPattern(t, 0);
  EXPECT_EQ(t.Cursor().row, probe::kCursorRow);
  EXPECT_EQ(t.Cursor().col, probe::kCursorColumn);
  EXPECT_EQ(t.CursorShape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);

  // Only the changed cells go out for the next frame.
  std::size_t before = t.Output().size();
  t.Write("x");
  ASSERT_TRUE(t.WaitFor([&] { return ShowsPhase(t, 1) && !t.CursorVisible(); })) << t.Dump();
  ExpectColourPattern(t, 1);
  std::size_t frame = t.Output().size() - before;
  EXPECT_LT(frame, 200u) << "12 cells changed";

  t.Write("x");
  EXPECT_TRUE(ExitsWith(t, 0));
  EXPECT_FALSE(t.AltScreen());
}

// Half a second's work halfway through painting, neither a wait nor a delay: the terminal shows
// the program only where it stops, never half painted.
TEST(TerminalScreen, AProgramAtWorkIsShownOnlyWhereItStops) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({Probe(), "paint", "slowly"}), {}));
  ASSERT_TRUE(t.WaitFor([&] {
    return t.RowText(24).starts_with("abcdefghij") && t.CursorVisible();  // the frame's end
  })) << t.Dump();
  ExpectColourPattern(t, 0);
  t.Write("xx");
  EXPECT_TRUE(ExitsWith(t, 0));
}

// The monochrome adapter's rules for an attribute.
struct MonoLook {
  // The effects a cell can show without colour. Both sides of a comparison are turned into this
  // form, the expected one by MonoAdapterLook and the observed one by Seen, and then compared as
  // Describe's text.
  bool hidden, bold, underline, reverse, blink;
};
// Only text colours 0 and 1 and background 7 matter here. 0x70 is reverse, 0x78 reverse and bold,
// 0x01 underlined, and 0x1E just bold, its background being ignored. Hidden text drops bold and
// blink: 0x88 has both bits set but is colour 0 on background 0, so the result is hidden alone.
MonoLook MonoAdapterLook(std::uint8_t attr) {
  int fg = attr & 7;
  int bg = (attr >> 4) & 7;
  MonoLook look{};
  look.reverse = fg == 0 && bg == 7;
  look.hidden = fg == 0 && bg != 7;
  look.underline = fg == 1;
  look.bold = (attr & 8) != 0 && !look.hidden;
  look.blink = (attr & 0x80) != 0 && !look.hidden;
  return look;
}

// The words come in a fixed order, each with a leading blank, and a plain look gives the empty
// string. Expected texts written by hand, as in the NO_COLOR table, must keep that order: " bold
// reverse", not " reverse bold".
std::string Describe(const MonoLook& l) {
  return std::string(l.hidden ? " hidden" : "") + (l.bold ? " bold" : "") +
         (l.underline ? " underline" : "") + (l.reverse ? " reverse" : "") +
         (l.blink ? " blink" : "");
}

// Hiding is inferred, not read from an attribute: a blank where another glyph was expected counts
// as hidden. If the expected glyph is itself a blank, the two cannot be told apart and the cell
// counts as visible.
MonoLook Seen(const VTermScreenCell& cell, char32_t expected_glyph) {
  MonoLook l{};
  l.hidden = Glyph(cell) == U' ' && expected_glyph != U' ';
  l.bold = cell.attrs.bold != 0;
  l.underline = cell.attrs.underline != 0;
  l.reverse = cell.attrs.reverse != 0;
  l.blink = cell.attrs.blink != 0;
  return l;
}

TEST(TerminalScreen, MonochromeModeFollowsTheMonochromeAdapter) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({"--mono", Probe(), "paint"}), {}));
  ASSERT_TRUE(t.WaitFor([&] { return ShowsWholePhase0(t); })) << t.Dump();
  int wrong = 0;
  for (int row = 0; row < 25 && wrong < 5; ++row) {
    for (int col = 0; col < 80 && wrong < 5; ++col) {
      std::uint8_t ch = 0;
      std::uint8_t attr = 0;
      probe::PatternCell(0, row, col, &ch, &attr);
      VTermScreenCell cell = t.Cell(row, col);
      char32_t glyph = pc::Cp437ToUnicode(ch);
      MonoLook want = MonoAdapterLook(attr);
      MonoLook seen = Seen(cell, glyph);
      bool colourless = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
      if (Describe(want) != Describe(seen) || !colourless ||
          (!want.hidden && Glyph(cell) != glyph)) {
        ++wrong;
        ADD_FAILURE() << Where(row, col, ch, attr) << ": want" << Describe(want) << ", saw"
                      << Describe(seen) << (colourless ? "" : " in colour");
      }
    }
  }
  if (wrong > 0) ADD_FAILURE() << t.Dump();
}

TEST(TerminalScreen, NoColorRendersTheColourScreenWithoutColours) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({Probe(), "paint"}), {"NO_COLOR=1"}));
  ASSERT_TRUE(t.WaitFor([&] { return ShowsWholePhase0(t); })) << t.Dump();
  struct Expect {
    std::uint8_t attr;
    const char* look;
  };
  // Light grey on black is plain; black on grey or cyan is reverse; yellow on blue is bright
  // text; same on same is invisible.
  // A light background (red and lighter) is reverse whatever the text.
  const Expect table[] = {{0x07, ""},
                          {0x70, " reverse"},
                          {0x30, " reverse"},
                          {0x0F, " bold"},
                          {0x1E, " bold"},
                          {0x00, " hidden"},
                          {0x44, " hidden"},
                          {0x8F, " bold blink"},
                          {0x4F, " bold reverse"},
                          {0x7F, " bold reverse"}};
  for (const Expect& e : table) {
    int row = 4 + e.attr / 16;
    int col = (e.attr % 16) * 5;
    VTermScreenCell cell = t.Cell(row, col);
    EXPECT_EQ(Describe(Seen(cell, U'A')), e.look) << "attr " << int{e.attr};
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))
        << "attr " << int{e.attr};
  }
}

TEST(TerminalScreen, SmallTerminalGetsANoticeAndAResizeRedraws) {
  PtyTerminal t(20, 60);
  ASSERT_TRUE(t.Start(Runner({Probe(), "paint"}), {}));
  auto notice_shown = [&] {
    return t.RowText(0).starts_with("kalorix-pc needs a terminal of at least 80 x 25;") &&
           t.RowText(1).find("Please make it larger.") != std::string::npos;
  };
  ASSERT_TRUE(t.WaitFor(notice_shown)) << t.Dump();
  EXPECT_FALSE(t.CursorVisible());
  EXPECT_EQ(t.RowText(19).find("abcdefghij"), std::string::npos) << t.Dump();

  t.Resize(30, 100);
  ASSERT_TRUE(t.WaitFor([&] { return ShowsWholePhase0(t); })) << t.Dump();
  ExpectColourPattern(t, 0);
  EXPECT_TRUE(t.RowText(5).ends_with("CDE" + std::string(20, ' '))) << "nothing right of the page";
  EXPECT_EQ(t.RowText(27), std::string(100, ' ')) << "nothing below it";

  t.Resize(24, 80);
  ASSERT_TRUE(t.WaitFor(notice_shown)) << t.Dump();
  t.Resize(25, 80);
  ASSERT_TRUE(t.WaitFor([&] { return ShowsWholePhase0(t); })) << t.Dump();
  ExpectColourPattern(t, 0);
}

// The rows just above the cursor, where the probe's last lines are.
std::vector<std::string> LastLines(const PtyTerminal& t, std::size_t count) {
  std::vector<std::string> lines;
  // The probe leaves the cursor on the row after its last line, so the lines wanted end one row
  // above it.
  int row = t.Cursor().row - static_cast<int>(count);
  for (std::size_t k = 0; k < count; ++k, ++row) {
    // When fewer than `count` rows lie above the cursor, the missing ones become empty strings.
    // The result keeps its length and simply does not match yet, which lets a wait call this
    // early.
    std::string text = row >= 0 ? t.RowText(row) : "";
    while (!text.empty() && text.back() == ' ') text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

// A typed sequence and the lines it must produce. An empty `lines` means the sequence must be
// swallowed; the marker typed after each case is what proves that nothing came of it.
struct KeyCase {
  const char* what;
  std::vector<std::string> chunks;  // each written once the program has read the one before
  std::vector<std::string> lines;   // what the program shows of them
};

TEST(TerminalKeys, SequencesWholeAndSplitArriveAsPcKeys) {
  PtyTerminal t(25, 80);
  // A long Esc delay, so that a sequence split by the test is not taken for a lone Esc.
  ASSERT_TRUE(t.Start(Runner({Probe(), "keys"}), {"ESCDELAY=1000"}));
  ASSERT_TRUE(t.WaitForText(0, "ready")) << t.Dump();
  const KeyCase cases[] = {
      {"xterm F1", {"\x1bOP"}, {"ext 59"}},
      {"VT220 F1 split", {"\x1b[1", "1~"}, {"ext 59"}},
      {"F10", {"\x1b[21~"}, {"ext 68"}},
      {"Linux F5 split", {"\x1b[", "[E"}, {"ext 63"}},
      {"arrows", {"\x1b[A\x1b[B\x1bOC\x1bOD"}, {"ext 72", "ext 80", "ext 77", "ext 75"}},
      {"Home End", {"\x1b[H\x1b[4~"}, {"ext 71", "ext 79"}},
      {"PgUp PgDn Ins Del",
       {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~"},
       {"ext 73", "ext 81", "ext 82", "ext 83"}},
      {"Ctrl-Right split at every byte", {"\x1b", "[", "1", ";", "5", "C"}, {"ext 116"}},
      {"Shift-F2", {"\x1b[1;2Q"}, {"ext 85"}},
      {"Ctrl-Up swallowed", {"\x1b[1;5A"}, {}},
      {"unknown swallowed", {"\x1b[99~\x1b[?5n"}, {}},
      {"Backspace", {"\x7f", "\x08"}, {"key 8", "key 8"}},
      {"Enter as CR", {"\r"}, {"key 13"}},
      {"Enter as LF", {"\n"}, {"key 13"}},
      {"CR LF is one Enter", {"\r\n"}, {"key 13"}},
      {"Esc then a character", {"\x1bq"}, {"key 27", "key 113"}},
      {"UTF-8", {"\xc3\xa9"}, {"key 130"}},
      {"Ctrl-C once is a key", {"\x03"}, {"key 3"}},
  };
  std::string previous = "ready";
  int index = 0;
  for (const KeyCase& c : cases) {
    for (const std::string& chunk : c.chunks) {
      t.Write(chunk);
      ASSERT_TRUE(t.WaitInputRead()) << c.what;
    }
    // A marker key after each case shows where its keys end.
    auto marker = static_cast<char>('A' + index++ % 26);
    t.Write(std::string(1, marker));
    std::vector<std::string> want{previous};
    want.insert(want.end(), c.lines.begin(), c.lines.end());
    previous = "key " + std::to_string(int{marker});
    want.push_back(previous);
    bool seen = t.WaitFor([&] { return LastLines(t, want.size()) == want; });
    EXPECT_TRUE(seen) << c.what << "\n" << t.Dump();
    if (!seen) break;
  }
  t.Write("\x18");
  EXPECT_TRUE(ExitsWith(t, 0));
}

TEST(TerminalKeys, LoneEscArrivesAfterTheDefaultDelay) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({Probe(), "keys"}), {}));
  ASSERT_TRUE(t.WaitForText(0, "ready")) << t.Dump();
  // ESCDELAY is unset for this run, so the runner's own delay applies. No byte follows the Esc, so
  // only the passing of that delay can turn it into a key.
  t.Write("\x1b");
  EXPECT_TRUE(t.WaitForText(1, "key 27", 2000)) << t.Dump();
  t.Write("\x18");
  t.WaitExit();
}

// The number of waits (key reads and waits for a key) a terminal run's transcript holds so far.
int WaitsRecorded(const std::string& transcript) {
  // The file is opened afresh on each call because the runner is still writing it while the test
  // polls. A transcript that does not exist yet gives no lines and so a count of 0.
  std::ifstream in(transcript);
  std::string line;
  int waits = 0;
  while (std::getline(in, line)) {
    if (line.find("\"why\":\"key\"") != std::string::npos ||
        line.find("\"why\":\"wait\"") != std::string::npos)
      ++waits;
  }
  return waits;
}

// The keys of one write reach the program in one push, so that it takes them all at the wait
// they answer, as a key file's [ ... ] group gives them. The probe shows the pushes counted when
// it reads each key: keys pushed one at a time count one each, however fast the program is.
TEST(TerminalKeys, TheKeysOfOneWriteGoInWithOnePushAtOneWait) {
  testing_support::TempDir dir;
  std::string transcript = dir.File("run.jsonl");
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({"--transcript", transcript, Probe(), "pushes"}), {}));
  ASSERT_TRUE(t.WaitForText(0, "ready")) << t.Dump();
  struct Write {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Write writes[] = {
      {"abc", {"key 97 push 1", "key 98 push 1", "key 99 push 1"}},
      {"\x1b[Ad\r", {"key 0 push 2", "key 72 push 2", "key 100 push 2", "key 13 push 2"}},
  };
  std::vector<std::string> want = {"ready"};
  int waits = 1;
  for (const Write& w : writes) {
    SCOPED_TRACE(w.lines.front());
    t.Write(w.bytes);
    want.insert(want.end(), w.lines.begin(), w.lines.end());
    // All of them read at the wait the first answered; the next wait shows them.
    ++waits;
    ASSERT_TRUE(t.WaitFor([&] {
      return WaitsRecorded(transcript) >= waits && LastLines(t, want.size()) == want;
    })) << t.Dump();
    EXPECT_EQ(WaitsRecorded(transcript), waits);
  }
  t.Write("\x18");
  EXPECT_TRUE(ExitsWith(t, 0));
}

TEST(TerminalSound, OneBellPerBeep) {
  // Two beeps of two tones each: apart, and straight after each other.
  for (const char* mode : {"beep", "double-beep"}) {
    PtyTerminal t(25, 80);
    ASSERT_TRUE(t.Start(Runner({Probe(), mode}), {}));
    ASSERT_TRUE(t.WaitForText(0, "beeped", 10000)) << t.Dump();
    // Each beep is made of two tones, so one bell per tone would give 4. The count is read when
    // "beeped" has appeared, by which time the bells sent before it have been counted.
    EXPECT_EQ(t.Bells(), 2) << mode;
    t.Write("x");
    t.WaitExit();
  }
}

// Compares the flag words and control characters one by one; the line speeds and the line
// discipline are left out. Comparing the raw bytes of the structs would also take in any padding.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// What every way out must leave: the saved settings, the main screen, a visible cursor.
void ExpectGivenBack(const PtyTerminal& t, const termios& saved, const char* way) {
  // The settings can still be read after the runner's end because PtyTerminal keeps the slave side
  // open.
  EXPECT_TRUE(SameSettings(t.SlaveSettings(), saved)) << way;
  EXPECT_FALSE(t.AltScreen()) << way << "\n" << t.Dump();
  EXPECT_TRUE(t.CursorVisible()) << way;
  const std::string& out = t.Output();
  // The last switch back to the main screen is the reference point, since a run that was stopped
  // and continued leaves more than once.
  std::size_t leave = out.rfind("\x1b[?1049l");
  ASSERT_NE(leave, std::string::npos) << way;
  // Equal first and last positions mean that the sequence occurs at one place only.
  EXPECT_EQ(out.find("\x1b[?1049h"), out.rfind("\x1b[?1049h")) << way << ": entered once";
  // rfind with a position searches backwards from it, so the attributes must have been reset
  // before the main screen came back, not after.
  EXPECT_NE(out.rfind("\x1b[0m", leave), std::string::npos) << way;
  // The emulator brings the cursor back with the main screen; a real terminal may not, so the
  // bytes must show it again after the last time it was hidden.
  std::size_t hidden = out.rfind("\x1b[?25l");
  std::size_t shown = out.rfind("\x1b[?25h");
  EXPECT_TRUE(hidden == std::string::npos || (shown != std::string::npos && shown > hidden))
      << way << ": the cursor is left hidden";
}

enum class WayOut { kKeys, kSignal, kTripleCtrlC, kProgramAborts };

struct WayOutCase {
  const char* what;
  WayOut way;
  const char* mode;
  int exit_code;  // -1: the runner dies of `signal`
  int signal;     // the one kSignal sends
};

// How the transcript's end event says the run ended; empty where the runner itself crashed.
std::string EndedBy(const WayOutCase& c) {
  if (c.exit_code < 0) return "";
  switch (c.way) {
    case WayOut::kKeys:
    case WayOut::kProgramAborts:
      return "program";
    case WayOut::kTripleCtrlC:
      return "interrupt";
    default:
      return "signal";
  }
}

void ExpectWayOut(const WayOutCase& c, bool hidden, const std::string& what) {
  PtyTerminal t(25, 80);
  testing_support::TempDir dir;
  std::string transcript = dir.File("run.jsonl");
  std::vector<std::string> args = {"--transcript", transcript, Probe(), c.mode};
  if (hidden && std::string(c.mode) != "paint") args.emplace_back("hidden");
  ASSERT_TRUE(t.Start(Runner(args), {}));
  termios saved = t.InitialSettings();
  if (std::string(c.mode) == "paint") {
    ASSERT_TRUE(t.WaitFor([&] { return ShowsPhase(t, 0); })) << what << "\n" << t.Dump();
    if (hidden) {
      t.Write("x");  // phase 1 hides the cursor
      ASSERT_TRUE(t.WaitFor([&] { return ShowsPhase(t, 1) && !t.CursorVisible(); })) << what << "\n"
                                                                                     << t.Dump();
    }
  } else if (std::string(c.mode) == "hang") {
    // The cursor's state may reach the terminal a frame after the text.
    ASSERT_TRUE(t.WaitFor([&] {
      return t.RowText(0).find("hanging") != std::string::npos && t.CursorVisible() == !hidden;
    })) << what
        << "\n"
        << t.Dump();
  }
  switch (c.way) {
    case WayOut::kKeys:
      t.Write(hidden ? "x" : "xx");
      break;
    case WayOut::kSignal:
      kill(t.Pid(), c.signal);
      break;
    case WayOut::kTripleCtrlC:
      t.Write("\x03\x03\x03");
      break;
    case WayOut::kProgramAborts:
      break;
  }
  int status = t.WaitExit();
  if (c.exit_code >= 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code)
        << what << ": status " << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << what << ": status " << status;
  }
  ExpectGivenBack(t, saved, what.c_str());
  // However the run ended, its transcript says how, last.
  std::string text = testing_support::ReadFile(transcript);
  std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  if (!EndedBy(c).empty()) {
    EXPECT_EQ(last.rfind("{\"event\":\"end\",", 0), 0u) << what << ": " << last;
    EXPECT_NE(last.find("\"ended\":\"" + EndedBy(c) + "\""), std::string::npos)
        << what << ": " << last;
  }
}

// Each way out twice: with the program's cursor shown, and hidden (the restore must show it).
TEST(TerminalRestore, EveryWayOutGivesTheTerminalBack) {
  const WayOutCase cases[] = {
      {"normal end", WayOut::kKeys, "paint", 0, 0},
      {"SIGTERM", WayOut::kSignal, "paint", -1, SIGTERM},
      {"SIGHUP", WayOut::kSignal, "paint", -1, SIGHUP},
      {"SIGQUIT", WayOut::kSignal, "paint", -1, SIGQUIT},
      {"SIGINT", WayOut::kSignal, "paint", -1, SIGINT},
      {"a crash of the runner", WayOut::kSignal, "paint", -1, SIGSEGV},
      {"three Ctrl-C in a hung program", WayOut::kTripleCtrlC, "hang", 130, 0},
      {"the program dies", WayOut::kProgramAborts, "abort", 128 + SIGABRT, 0},
  };
  for (bool hidden : {false, true}) {
    for (const WayOutCase& c : cases) {
      std::string what = std::string(c.what) + (hidden ? ", cursor hidden" : "");
      ExpectWayOut(c, hidden, what);
    }
  }
}

// The end of the machine leaves the screen at once: what the program drew after its last wait
// is never sent, only the restore (xterm's: plain colours, autowrap, the main screen, the cursor
// and its shape), and then what kalorix-pc says on standard error.
TEST(TerminalRestore, OnlyTheRestoreFollowsTheMachinesEnd) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({Probe(), "drives", "key"}), {}));
  // The cursor is placed last in a frame: with it shown after "bottom row", the wait's frame
  // has all come.
  ASSERT_TRUE(t.WaitFor([&] {
    return t.RowText(24).starts_with("bottom row") && t.CursorVisible() && t.Cursor().row == 24 &&
           t.Cursor().col == 10;
  })) << t.Dump();
  std::size_t before = t.Output().size();
  t.Write("x");  // the probe writes "key 1" and ends
  EXPECT_TRUE(ExitsWith(t, 0));
  const std::string restore = "\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h\x1b[0 q";
  std::string after = t.Output().substr(before);
  EXPECT_TRUE(after.starts_with(restore)) << testing::PrintToString(after);
  EXPECT_EQ(after.find('\x1b', restore.size()), std::string::npos) << testing::PrintToString(after);
  EXPECT_NE(after.find("kalorix-pc: screen-probe ended with exit code 0"), std::string::npos)
      << after;
}

// Closing the window hangs the terminal up: the run ends at once, and its end is the runner's
// own, transcript included: the hung probe's delay, sent after its last flush, is written only
// when the front-end ends.
TEST(TerminalRestore, ClosingTheWindowEndsTheRunAndItsTranscript) {
  testing_support::TempDir dir;
  std::string transcript = dir.File("run.jsonl");
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({"--transcript", transcript, Probe(), "hang"}), {}));
  ASSERT_TRUE(t.WaitForText(0, "hanging")) << t.Dump();
  t.CloseWindow();
  int status = t.WaitExit();
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 129))
      << status;
  std::string text = testing_support::ReadFile(transcript);
  EXPECT_NE(text.find("{\"event\":\"delay\",\"ms\":1}"), std::string::npos) << text;
  // Its last event says that the terminal went away, not that some signal came.
  std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_EQ(last.rfind("{\"event\":\"end\",", 0), 0u) << last;
  EXPECT_NE(last.find("\"ended\":\"terminal-gone\""), std::string::npos) << last;
}

// A stop typed (Ctrl-Z) and one sent from another process (kill -TSTP) alike: the terminal
// given back while stopped, taken over and repainted on continuing.
TEST(TerminalRestore, AStopGivesTheTerminalBackAndContinuingRepaints) {
  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "Ctrl-Z" : "SIGTSTP from outside");
    PtyTerminal t(25, 80);
    ASSERT_TRUE(t.Start(Runner({Probe(), "paint"}), {}));
    termios saved = t.InitialSettings();
    ASSERT_TRUE(t.WaitFor([&] { return ShowsPhase(t, 0); })) << t.Dump();
    if (typed) {
      t.Write("\x1a");
    } else {
      kill(t.Pid(), SIGTSTP);
    }
    ASSERT_TRUE(t.WaitStopped()) << t.Dump();
    ASSERT_TRUE(t.WaitFor([&] { return !t.AltScreen(); })) << t.Dump();
    EXPECT_TRUE(SameSettings(t.SlaveSettings(), saved));
    EXPECT_TRUE(t.CursorVisible());
    kill(t.Pid(), SIGCONT);
    ASSERT_TRUE(t.WaitFor([&] { return ShowsWholePhase0(t); })) << t.Dump();
    ExpectColourPattern(t, 0);
    EXPECT_FALSE(SameSettings(t.SlaveSettings(), saved)) << "raw again";
    t.Write("xx");
    EXPECT_TRUE(ExitsWith(t, 0));
    EXPECT_TRUE(SameSettings(t.SlaveSettings(), saved));
  }
}

// Looks at every row, because the job-control shell's messages land wherever the cursor was when
// the main screen came back.
bool ScreenHas(const PtyTerminal& t, std::string_view text) {
  for (int row = 0; row < t.Rows(); ++row)
    if (t.RowText(row).find(text) != std::string::npos) return true;
  return false;
}

TEST(TerminalRestore, CtrlZUnderAWrapperStopsTheWholeJob) {
  PtyTerminal t(25, 80);
  // sh stays between the job-control shell and the runner, as make does.
  std::string command = BinPath("kalorix-pc") + " " + Probe() + " paint; exit $?";
  ASSERT_TRUE(t.StartAsJob({"/bin/sh", "-c", command}, {}));
  termios saved = t.InitialSettings();
  ASSERT_TRUE(t.WaitFor([&] { return ShowsPhase(t, 0); })) << t.Dump();
  t.Write("\x1a");
  ASSERT_TRUE(t.WaitFor([&] { return ScreenHas(t, "[job stopped]"); })) << t.Dump();
  EXPECT_FALSE(t.AltScreen());
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(SameSettings(t.SlaveSettings(), saved));
  t.Write("fg\n");
  ASSERT_TRUE(t.WaitFor([&] { return ShowsWholePhase0(t); })) << t.Dump();
  ExpectColourPattern(t, 0);
  t.Write("xx");
  ASSERT_TRUE(t.WaitFor([&] { return ScreenHas(t, "[job exited 0]"); })) << t.Dump();
  EXPECT_TRUE(ExitsWith(t, 0));
}

TEST(TerminalRestore, ContinuedAfterAStopFromOutsideRepaints) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({Probe(), "paint"}), {}));
  ASSERT_TRUE(t.WaitFor([&] { return ShowsPhase(t, 0); })) << t.Dump();
  kill(t.Pid(), SIGSTOP);
  ASSERT_TRUE(t.WaitStopped()) << t.Dump();
  kill(t.Pid(), SIGCONT);
  std::size_t before = t.Output().size();
  // A whole frame: the page cleared, drawn, and the cursor shown at its end.
  ASSERT_TRUE(t.WaitFor([&] {
    std::size_t clear = t.Output().find("\x1b[2J", before);
    return clear != std::string::npos && t.Output().find("\x1b[?25h", clear) != std::string::npos;
  })) << t.Dump();
  ExpectColourPattern(t, 0);
  t.Write("xx");
  EXPECT_TRUE(ExitsWith(t, 0));
}

// Every cell of the pattern in a terminal of one byte a character: ASCII as is, the box and
// shade characters from the line-drawing set, nothing else but ASCII.
TEST(TerminalScreen, ANonUtf8LocaleGetsLineDrawingAndAscii) {
  PtyTerminal t(25, 80);
  t.SetUtf8(false);
  ASSERT_TRUE(t.Start(Runner({Probe(), "paint"}), {"LANG=C"}));
  ASSERT_TRUE(t.WaitFor([&] {
    return t.RowText(24).starts_with("abcdefghij") && t.CursorVisible();  // the frame's end
  })) << t.Dump();
  for (char c : t.Output())
    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "a byte outside ASCII";
  int wrong = 0;
  for (int row = 0; row < 25 && wrong < 5; ++row) {
    for (int col = 0; col < 80 && wrong < 5; ++col) {
      std::uint8_t ch = 0;
      std::uint8_t attr = 0;
      probe::PatternCell(0, row, col, &ch, &attr);
      char32_t want = pc::Cp437ToUnicode(ch);
      char32_t seen = Glyph(t.Cell(row, col));
      bool hidden = (attr & 7) == ((attr >> 4) & 7);
      bool ok = true;
      if (hidden || want == 0 || want == U' ' || want == 0xA0) {
        ok = true;
      } else if (want > 0x20 && want < 0x7F) {
        ok = seen == want;
      } else if (want >= 0x2500 && want <= 0x256C) {
        ok = seen >= 0x2500 && seen <= 0x256C;  // drawn single where the code page has double
      } else if (want >= 0x2591 && want <= 0x2593) {
        ok = seen == 0x2592;
      } else {
        // An ASCII stand-in, or one of the symbols of the line-drawing set.
        const char32_t symbols[] = {0x25C6, 0xB0, 0xB1, 0x2A7D, 0x2A7E, 0x3C0, 0xA3, 0xB7};
        ok = (seen > 0x20 && seen < 0x7F) ||
             std::find(std::begin(symbols), std::end(symbols), seen) != std::end(symbols);
      }
      if (!ok) {
        ++wrong;
        ADD_FAILURE() << Where(row, col, ch, attr) << ": shows U+" << std::hex
                      << static_cast<unsigned>(seen);
      }
    }
  }
  if (wrong > 0) ADD_FAILURE() << t.Dump();
  t.Write("xx");
  EXPECT_TRUE(ExitsWith(t, 0));
}

// The notice on a terminal too small for the page: one phrase a line where they fit, a narrower
// terminal wrapping at blanks but never inside a size, and the way out named.
TEST(TerminalScreen, TheTooSmallNoticeKeepsItsPhrasesWhole) {
  struct Case {
    int rows;
    int cols;
    std::vector<std::string> lines;
  };
  for (const Case& c : {
           Case{24,
                80,
                {"kalorix-pc needs a terminal of at least 80 x 25;",
                 "this one is 80 x 24. Please make it larger.",
                 "To end the run instead, press Ctrl-C three times within two seconds."}},
           Case{12,
                30,
                {"kalorix-pc needs a terminal of", "at least 80 x 25;",
                 "this one is 30 x 12. Please", "make it larger.", "To end the run instead, press",
                 "Ctrl-C three times within two", "seconds."}},
       }) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    PtyTerminal t(c.rows, c.cols);
    ASSERT_TRUE(t.Start(Runner({Probe(), "keys"}), {}));
    ASSERT_TRUE(t.WaitForText(0, "kalorix-pc needs a terminal")) << t.Dump();
    ASSERT_TRUE(t.WaitForText(static_cast<int>(c.lines.size()) - 1, c.lines.back())) << t.Dump();
    for (std::size_t row = 0; row < c.lines.size(); ++row) {
      std::string text = t.RowText(static_cast<int>(row));
      text.erase(text.find_last_not_of(' ') + 1);
      EXPECT_EQ(text, c.lines[row]) << t.Dump();
    }
    t.Write("\x03\x03\x03");
    EXPECT_TRUE(ExitsWith(t, 130));
  }
}

TEST(TerminalKeys, KeysWaitWhileTheTerminalIsTooSmall) {
  testing_support::TempDir dir;
  std::string transcript = dir.File("run.jsonl");
  PtyTerminal t(20, 60);
  ASSERT_TRUE(t.Start(Runner({"--transcript", transcript, Probe(), "keys"}), {}));
  ASSERT_TRUE(t.WaitForText(0, "kalorix-pc needs a terminal")) << t.Dump();
  ASSERT_TRUE(t.WaitFor([&] { return WaitsRecorded(transcript) == 1; }));
  t.Write("q");
  ASSERT_TRUE(t.WaitInputRead());
  t.WaitFor([] { return false; }, 300);
  EXPECT_EQ(WaitsRecorded(transcript), 1) << "the program got the key unseen";
  t.Resize(25, 80);
  ASSERT_TRUE(t.WaitForText(1, "key 113")) << t.Dump();
  EXPECT_TRUE(t.RowText(0).starts_with("ready"));
  t.Write("\x18");
  EXPECT_TRUE(ExitsWith(t, 0));
  // The transcript names the keys and the waits they answered: q at the first, Ctrl-X at the
  // second, which came once the screen showed.
  std::ifstream in(transcript);
  std::vector<nlohmann::json> keys;
  for (std::string line; std::getline(in, line);) {
    nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (e.value("event", "") == "keys") keys.push_back(e);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["keys"], nlohmann::json::array({"q"}));
  EXPECT_EQ(keys[1]["keys"], nlohmann::json::array({"Ctrl-X"}));
  EXPECT_LT(keys[0]["seq"].get<int>(), keys[1]["seq"].get<int>());
}

// The disk-change hint at each wait of `screen-probe drives STEPS`: which drive it names ("" for
// none) on the row it goes to.
struct HintCase {
  // `steps` are the probe's arguments: a drive letter uses that drive, "key" waits for a key.
  // `hints` holds one entry for each "key" step, in order.
  const char* name;
  int rows;
  std::vector<std::string> steps;
  std::vector<std::string> hints;  // at the first, second, ... wait
};

TEST(TerminalScreen, AWaitTellsTheDiskChangeKeyForTheMultiDiskDriveInUse) {
  testing_support::TempDir dir;
  for (const char* name : {"a1", "a2", "b1", "b2", "c"}) mkdir(dir.File(name).c_str(), 0755);
  std::vector<std::string> drives = {
      "--drive", "A=" + dir.File("a1") + "," + dir.File("a2") + ":1.44M",
      "--drive", "B=" + dir.File("b1") + "," + dir.File("b2") + ":360K",
      "--drive", "C=" + dir.File("c"),
      "--drive", "D=" + dir.File("b1") + ":360K"};
  const std::string b = "Ctrl-F4 changes the disk in B: (now disk 1 of 2)";
  const std::string a = "Ctrl-F4 changes the disk in A: (now disk 1 of 2)";
  for (const HintCase& c : {
           // Nothing used yet, then B, then the same prompt again, then only the hard disk.
           HintCase{"spare row", 26, {"key", "B", "key", "key", "C", "key"}, {"", b, b, ""}},
           HintCase{
               "spare row, A and B", 26, {"A", "key", "D", "key", "B", "A", "key"}, {a, "", a}},
           // Over the last row while the program waits; what the program drew there comes back.
           HintCase{"last row", 25, {"B", "key", "key", "C", "key"}, {b, b, "bottom row"}},
           HintCase{"one-disk drive", 25, {"D", "key"}, {"bottom row"}},
       }) {
    SCOPED_TRACE(c.name);
    std::string transcript = dir.File(std::string(c.name) + ".jsonl");
    PtyTerminal t(c.rows, 80);
    std::vector<std::string> args = drives;
    args.insert(args.end(), {"--transcript", transcript, Probe(), "drives"});
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    ASSERT_TRUE(t.Start(Runner(args), {}));
    int row = c.rows == 26 ? 25 : 24;
    for (std::size_t wait = 0; wait < c.hints.size(); ++wait) {
      SCOPED_TRACE("wait " + std::to_string(wait + 1));
      ASSERT_TRUE(t.WaitFor([&] {
        return WaitsRecorded(transcript) == static_cast<int>(wait) + 1;
      })) << t.Dump();
      const std::string& hint = c.hints[wait];
      if (hint.empty()) {
        t.WaitFor([] { return false; }, 200);
        EXPECT_EQ(t.RowText(row), std::string(80, ' ')) << t.Dump();
      } else {
        EXPECT_TRUE(t.WaitForText(row, hint)) << t.Dump();
      }
      t.Write("x");
    }
    EXPECT_TRUE(ExitsWith(t, 0)) << t.Dump();
  }
}

TEST(TerminalScreen, TheHintOverTheLastRowGoesWithTheWait) {
  testing_support::TempDir dir;
  for (const char* name : {"b1", "b2"}) mkdir(dir.File(name).c_str(), 0755);
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({"--drive", "B=" + dir.File("b1") + "," + dir.File("b2") + ":360K",
                              Probe(), "drives", "B", "key", "pause", "key"}),
                      {}));
  ASSERT_TRUE(t.WaitForText(24, "Ctrl-F4 changes the disk in B:")) << t.Dump();
  t.Write("x");
  // While the program works (its pause), its own last row; at its next wait, the hint again.
  ASSERT_TRUE(t.WaitForText(24, "bottom row", 1500)) << t.Dump();
  EXPECT_TRUE(t.RowText(0).starts_with("key 1"));
  ASSERT_TRUE(t.WaitForText(24, "Ctrl-F4 changes the disk in B:")) << t.Dump();
  t.Write("x");
  EXPECT_TRUE(ExitsWith(t, 0));
}

TEST(TerminalScreen, CtrlF4ChangesTheDiskOfTheDriveTheHintNames) {
  testing_support::TempDir dir;
  for (const char* name : {"a1", "a2", "b1", "b2"}) mkdir(dir.File(name).c_str(), 0755);
  for (int rows : {25, 26}) {
    SCOPED_TRACE(rows);
    PtyTerminal t(rows, 80);
    ASSERT_TRUE(t.Start(Runner({"--drive", "A=" + dir.File("a1") + "," + dir.File("a2") + ":360K",
                                "--drive", "B=" + dir.File("b1") + "," + dir.File("b2") + ":360K",
                                Probe(), "drives", "B", "key"}),
                        {}));
    ASSERT_TRUE(t.WaitForText(rows - 1, "Ctrl-F4 changes the disk in B: (now disk 1 of 2)"))
        << t.Dump();
    t.Write("\x1b[1;5S");
    ASSERT_TRUE(t.WaitForText(rows - 1, "B: disk 2 of 2")) << t.Dump();
    t.Write("x");
    EXPECT_TRUE(ExitsWith(t, 0));
  }
}

TEST(TerminalScreen, NoColorKeepsRespacksPopUpApartFromItsBackdrop) {
  testing_support::TempDir dir;
  PtyTerminal t(25, 80);
  ASSERT_TRUE(
      t.Start(Runner({"--drive", "C=" + dir.Path(), "--cd", "C:\\", BinPath("kalorix-respack")}),
              {"NO_COLOR=1"}));
  ASSERT_TRUE(t.WaitForText(12, "Meal.Dat not found")) << t.Dump();
  VTermScreenCell backdrop = t.Cell(12, 10);
  VTermScreenCell shadow = t.Cell(14, 30);
  VTermScreenCell text = t.Cell(12, 28);
  // The backdrop and the shadow show the same shade glyph, so without colours only reverse video
  // can keep them apart; the checks below need it on one and off the other.
  EXPECT_EQ(Glyph(backdrop), U'\u2591');
  EXPECT_EQ(Glyph(shadow), U'\u2591');
  EXPECT_EQ(backdrop.attrs.reverse, 1);
  EXPECT_EQ(shadow.attrs.reverse, 0) << "the shadow stands apart from the backdrop";
  EXPECT_EQ(text.attrs.reverse, 0);
  EXPECT_EQ(text.attrs.bold, 1) << "bright text on the dark pop-up";
  t.Write("x");
  t.WaitExit();
}

TEST(TerminalScreen, AChildDrawsIntoTheSameScreen) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(
      t.Start(Runner({BinPath("echo-keys"), "child", BinPath("echo-keys"), "exit", "7"}), {}));
  ASSERT_TRUE(t.WaitForText(1, "child ended 7")) << t.Dump();
  EXPECT_TRUE(t.AltScreen());
  EXPECT_EQ(t.Output().find("\x1b[?1049l"), std::string::npos) << "no flash back to the shell";
  t.Write("\x1b");
  EXPECT_TRUE(ExitsWith(t, 0));
  EXPECT_EQ(t.Output().find("\x1b[?1049h"), t.Output().rfind("\x1b[?1049h")) << "entered once";
}

TEST(TerminalOpen, DumbTerminalIsRefused) {
  struct Case {
    const char* term;
    const char* message;
  };
  // "TERM=" unsets it.
  for (Case c : {Case{"TERM=dumb", "kalorix-pc: this terminal (TERM=dumb) cannot place the cursor"},
                 Case{"TERM=", "kalorix-pc: TERM is not set, so the terminal is not known"}}) {
    const char* term = c.term;
    PtyTerminal t(25, 80);
    ASSERT_TRUE(t.Start(Runner({Probe(), "paint"}), {term}));
    termios saved = t.InitialSettings();
    // No key is typed: the runner must refuse and end by itself, with status 2.
    int status = t.WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << term << ": " << status;
    // The message must be the very first output, and no escape byte may follow, since this
    // terminal could not be trusted to understand one.
    EXPECT_TRUE(t.Output().starts_with(c.message)) << t.Output();
    EXPECT_EQ(t.Output().find('\x1b'), std::string::npos) << term << ": nothing drawn";
    EXPECT_TRUE(SameSettings(t.SlaveSettings(), saved)) << term;
  }
}

TEST(TerminalSummary, ThreeCtrlCEndTheRunAndTheTerminalIsToldSoAfterwards) {
  testing_support::TempDir dir;
  std::string summary = dir.File("summary.json");
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({"--summary", summary, Probe(), "hang"}), {}));
  ASSERT_TRUE(t.WaitFor([&] { return t.AltScreen(); })) << t.Dump();
  t.Write("\x03\x03\x03");
  EXPECT_TRUE(ExitsWith(t, 130));
  // Said on the shell's screen, after the machine's screen has gone.
  const std::string& out = t.Output();
  std::size_t said = out.find("kalorix-pc: the run was ended by Ctrl-C pressed three times");
  ASSERT_NE(said, std::string::npos) << out;
  EXPECT_GT(said, out.rfind("\x1b[?1049l"));
  std::ifstream in(summary);
  nlohmann::json s = nlohmann::json::parse(in, nullptr, false);
  EXPECT_EQ(s["ended"], "interrupt") << s.dump();
  EXPECT_EQ(s["status"], 130);
  EXPECT_TRUE(s["exit_code"].is_null());
}

TEST(TerminalSummary, AProgramsEndIsSaidOnATerminalWithoutBeingAskedFor) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({Probe(), "paint"}), {}));
  ASSERT_TRUE(t.WaitFor([&] { return ShowsPhase(t, 0); })) << t.Dump();
  t.Write("a");
  ASSERT_TRUE(t.WaitFor([&] { return ShowsPhase(t, 1); })) << t.Dump();
  t.Write("b");
  EXPECT_TRUE(ExitsWith(t, 0));
  const std::string& out = t.Output();
  std::size_t said = out.find("kalorix-pc: screen-probe ended with exit code 0");
  ASSERT_NE(said, std::string::npos) << out;
  EXPECT_GT(said, out.rfind("\x1b[?1049l"));
  EXPECT_NE(out.find("no file was created, written or erased", said), std::string::npos);
}

// What the terminal is sent follows its terminfo entry: colours where it has at least 8, the
// alternate screen, the cursor's visibility and its shape where it has them.
struct EntryCase {
  // What a terminfo entry promises, and so what must and must not occur in the output for that
  // TERM.
  const char* term;
  bool colours;
  bool alt_screen;
  bool visibility;
  const char* shape;  // the sequence that sets an underline, or null
};

TEST(TerminalCapabilities, TheEntryOfTermDecidesWhatIsSent) {
  for (const EntryCase& c : {EntryCase{"xterm-256color", true, true, true, "\x1b[3 q"},
                             EntryCase{"screen", true, true, true, nullptr},
                             EntryCase{"linux", true, false, true, "\x1b[?2c"},
                             EntryCase{"vt100", false, false, false, nullptr}}) {
    SCOPED_TRACE(c.term);
    struct stat entry {};
    std::string path = std::string("/lib/terminfo/") + c.term[0] + "/" + c.term;
    ASSERT_EQ(stat(path.c_str(), &entry), 0) << "no terminfo entry " << path;
    PtyTerminal t(25, 80);
    ASSERT_TRUE(t.Start(Runner({Probe(), "paint"}), {std::string("TERM=") + c.term}));
    ASSERT_TRUE(t.WaitFor([&] {
      std::uint8_t ch = 0;
      std::uint8_t attr = 0;
      probe::PatternCell(0, 22, 10, &ch, &attr);
      return t.Cell(22, 10).chars[0] == pc::Cp437ToUnicode(ch);
    })) << t.Dump();
    EXPECT_EQ(t.AltScreen(), c.alt_screen);
    int coloured = 0;
    int reversed = 0;
    for (int row = 0; row < 25; ++row) {
      for (int col = 0; col < 80; ++col) {
        VTermScreenCell cell = t.Cell(row, col);
        if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))
          ++coloured;
        reversed += cell.attrs.reverse;
      }
    }
    if (c.colours) {
      EXPECT_GT(coloured, 1000);
      EXPECT_EQ(reversed, 0);
    } else {
      EXPECT_EQ(coloured, 0) << "no colours: the rendering without them";
      EXPECT_GT(reversed, 0) << "light backgrounds in reverse video";
    }
    t.Write("a");
    t.Write("b");
    EXPECT_TRUE(ExitsWith(t, 0));
    const std::string& out = t.Output();
    EXPECT_EQ(out.find("\x1b[?1049") != std::string::npos, c.alt_screen);
    EXPECT_EQ(out.find("\x1b[?25") != std::string::npos, c.visibility);
    bool xterm_shape = c.shape != nullptr && c.shape[2] != '?';
    EXPECT_EQ(out.find("\x1b[0 q") != std::string::npos, xterm_shape) << "the shape given back";
    if (c.shape != nullptr) {
      EXPECT_NE(out.find(c.shape), std::string::npos);
    }
  }
}

// The installer on the sample machine in a terminal: where the disk-change hint shows.
class InstallerHint : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string command = BinPath("kalorix-sample") + " " + dir_.File("sm") + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  bool Start(PtyTerminal& t) {
    std::string sm = dir_.File("sm");
    return t.Start(
        Runner({"--drive", "A=" + sm + "/dist:1.44M", "--drive",
                "B=" + sm + "/floppy1," + sm + "/floppy2," + sm + "/floppy3:360K", "--drive",
                "C=" + sm + "/hd", "--cd", "A:\\", "--transcript", transcript_, "A:\\INSTALL.EXE"}),
        {});
  }
  // Waits for the program's next wait (each key answers one).
  void NextWait(PtyTerminal& t) {
    ++waits_;
    ASSERT_TRUE(t.WaitFor([&] { return WaitsRecorded(transcript_) >= waits_; })) << t.Dump();
  }
  // At each wait, no hint on `row`; then the key.
  void AnswerWithoutHint(PtyTerminal& t, const std::vector<std::string>& keys, int row) {
    for (const std::string& key : keys) {
      NextWait(t);
      t.WaitFor([] { return false; }, 50);
      EXPECT_EQ(t.RowText(row).find("Ctrl-F4"), std::string::npos) << t.Dump();
      t.Write(key);
    }
  }
  void ExpectCompleteAndEnd(PtyTerminal& t) {
    ASSERT_TRUE(t.WaitForText(9, "Installation is complete.")) << t.Dump();
    t.Write("x");
    EXPECT_TRUE(ExitsWith(t, 0, 10000)) << t.Dump();
  }
  static std::string HintFor(const std::string& disk) {
    return "Ctrl-F4 changes the disk in B: (now " + disk + ")";
  }

  // transcript_ is initialised from dir_, so dir_ has to be declared before it.
  testing_support::TempDir dir_;
  std::string transcript_ = dir_.File("run.jsonl");
  int waits_ = 0;
};

TEST_F(InstallerHint, APreparedDiskPromptOn25RowsHasItOnTheLastRow) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(Start(t));
  // The source and target questions: no floppy of B: in use yet.
  AnswerWithoutHint(t, {"\r", "n", "\r"}, 24);
  // At each prompt for the next working disk (the same text twice), then at the outcome.
  for (const char* disk : {"disk 1 of 3", "disk 2 of 3", "disk 3 of 3"}) {
    NextWait(t);
    ASSERT_TRUE(t.WaitForText(24, HintFor(disk))) << t.Dump();
    // With the third disk in, the wait is the one at the outcome, so there is no prompt to check
    // and no disk to change.
    if (std::string(disk) == "disk 3 of 3") break;
    EXPECT_NE(t.RowText(7).find("Insert a prepared disk in B:\\ and press <ENTER>"),
              std::string::npos)
        << t.Dump();
    // Enter only once the disk is in: the notice says so.
    t.Write("\x1b[1;5S");
    // " B: disk " occurs in the notice of the change but not in the hint, which reads "in B: (now
    // disk", so this cannot match too early.
    ASSERT_TRUE(t.WaitForText(24, " B: disk ")) << t.Dump();
    t.Write("\r");
  }
  ExpectCompleteAndEnd(t);
}

TEST_F(InstallerHint, EnterTypedRightAfterCtrlF4FindsTheNextDisk) {
  PtyTerminal t(25, 80);
  ASSERT_TRUE(Start(t));
  AnswerWithoutHint(t, {"\r", "n", "\r"}, 24);
  // Both at once, as a paste or a fast hand gives them: the disk goes in before the Enter.
  for (const char* next : {"disk 2 of 3", "disk 3 of 3"}) {
    ASSERT_TRUE(t.WaitForText(7, "Insert a prepared disk in B:\\ and press <ENTER>")) << t.Dump();
    // One write, so the Enter is already queued while the disk is being changed.
    t.Write("\x1b[1;5S\r");
    // The hint must name the new disk at the next wait; the text on row 7 alone could still be the
    // previous prompt.
    ASSERT_TRUE(t.WaitForText(24, HintFor(next), 8000)) << t.Dump();
    EXPECT_EQ(t.RowText(7).find("Insufficient disk space"), std::string::npos) << t.Dump();
  }
  ExpectCompleteAndEnd(t);
}

TEST_F(InstallerHint, AHardDiskInstallationOn26RowsHasNone) {
  PtyTerminal t(26, 80);
  ASSERT_TRUE(Start(t));
  // A re-installation over the sample's hard disk: eleven files asked about, RESPACK.EXE and
  // the outcome.
  std::vector<std::string> keys = {"\r", "y", "\r"};
  for (int i = 0; i < 11; ++i) keys.emplace_back("Y");
  keys.insert(keys.end(), {"x", "x"});
  AnswerWithoutHint(t, keys, 25);
  EXPECT_TRUE(ExitsWith(t, 0, 10000)) << t.Dump();
}

// A file closed before a wait for a key goes onto its image once the wait has lasted half a
// second, not only at the answer (which may be long in coming): another tool reading the image
// while the program still waits finds the file whole.
TEST(TerminalDisks, AWaitForAKeyPutsTheFilesClosedBeforeItOntoTheImage) {
  testing_support::TempDir dir;
  std::string image = dir.File("a.img");
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.Start(Runner({"--drive", "A=" + image + ":1.44M", "--cd", "A:\\",
                              BinPath("disk-probe"), "write", "A:\\KEPT.DAT"}),
                      {}));
  ASSERT_TRUE(t.WaitFor([&] { return t.Dump().find("wrote A:\\KEPT.DAT") != std::string::npos; }))
      << t.Dump();
  const std::string whole(1000, 'k');
  std::string seen;
  // Far more than the half second, for a loaded machine; without the write, only the key does it.
  for (int tries = 0; tries < 200 && seen != whole; ++tries) {
    usleep(50000);
    seen = testing_support::Shell("mtype -i '" + image + "' ::KEPT.DAT").text;
  }
  EXPECT_EQ(seen, whole) << "the file is not on the image while the program waits";
  t.Write("x");
  EXPECT_TRUE(ExitsWith(t, 0)) << t.Dump();
}

}  // namespace
