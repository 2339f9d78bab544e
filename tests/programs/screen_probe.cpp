// A program for the terminal tests: paints known cells, echoes keys, counts, beeps or hangs.
//   screen-probe paint       phase 0 of the probe pattern, a key, phase 1, a key, ends 0
//                            ("slowly": half a second's work halfway through the last row)
//   screen-probe keys        shows "key N" or "ext N" for every key until Ctrl-X, ends 0
//   screen-probe pushes      shows "key N push P" for every key until Ctrl-X, P counting the
//                            pushes that put keys in the buffer since "ready", ends 0
//   screen-probe counter N   writes a counter N times at the top-left, a key, ends 0
//   screen-probe beep        two beeps 400 ms apart, then a key, ends 0
//   screen-probe double-beep two beeps straight after each other, then a key, ends 0
//   screen-probe hang        shows a line and never reads a key
//   screen-probe drives STEP...  "bottom row" on the last row; each STEP a drive letter (looks
//                            into that drive's root), "key" (reads a key, shows "key N" on
//                            the first row, N counting the keys) or "pause" (a 2-second
//                            delay); ends 0
//   screen-probe abort       paints, then dies of SIGABRT
//   (hang and abort with a second argument "hidden" hide the cursor first)
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"
#include "tests/programs/probe_pattern.h"
#include "tests/programs/show_keys.h"

namespace {

void Paint(int phase, bool slowly = false) {
  std::uint8_t* memory = pc::VideoMode() == 7 ? pc::MonoDisplayMemory() : pc::ColourDisplayMemory();
  for (int row = 0; row < pc::kScreenRows; ++row) {
    for (int col = 0; col < pc::kScreenColumns; ++col) {
      std::uint8_t* cell = memory + pc::CellOffset(col, row);
      probe::PatternCell(phase, row, col, &cell[0], &cell[1]);
      if (slowly && row == pc::kScreenRows - 1 && col == pc::kScreenColumns / 2) usleep(500000);
    }
  }
}

void Beep() {
  pc::Tone(350);
  pc::Delay(150);
  pc::Silence();
  pc::Tone(180);
  pc::Delay(150);
  pc::Silence();
}

// Each mode is given the program's arguments; `argv[2]`, when there is one, is its option.
void PaintMode(int argc, char** argv) {
  Paint(0, argc > 2 && std::string_view(argv[2]) == "slowly");
  pc::SetCursorShape(6, 7);
  pc::SetVideoCursor(probe::kCursorColumn, probe::kCursorRow);
  pc::ReadKey();
  Paint(1);
  pc::SetCursorShape(0x20, 0);
  pc::ReadKey();
}

void Ready() {
  pc::ClearWindow();
  pc::WriteText("ready");
  pc::EndLine();
}

void KeysMode(int, char**) {
  Ready();
  probe::ShowKeysUntil(24);
}

void PushesMode(int, char**) {
  Ready();
  std::uint32_t start = pc::KeyPushes(*pc::Machine());
  for (;;) {
    std::uint8_t ch = pc::ReadKey();
    pc::WriteText("key ");
    pc::WriteInt(ch);
    pc::WriteText(" push ");
    pc::WriteInt(static_cast<long>(pc::KeyPushes(*pc::Machine()) - start));
    pc::EndLine();
    if (ch == 24) break;
  }
}

void DrivesMode(int argc, char** argv) {
  pc::ClearWindow();
  pc::GotoXY(1, pc::kScreenRows);
  pc::WriteText("bottom row");
  int keys = 0;
  for (int i = 2; i < argc; ++i) {
    std::string_view step = argv[i];
    if (step == "pause") {
      pc::Delay(2000);
    } else if (step == "key") {
      pc::ReadKey();
      pc::GotoXY(1, 1);
      pc::WriteText("key ");
      pc::WriteInt(++keys);
    } else {
      pc::SearchRec found;
      pc::FindFirst(std::string(step) + ":\\*.*", pc::kAttrAny, &found);
    }
  }
}

void CounterMode(int argc, char** argv) {
  long count = argc > 2 ? std::atol(argv[2]) : 1000;
  for (long i = 1; i <= count; ++i) {
    pc::GotoXY(1, 1);
    pc::WriteInt(i, 8);
  }
  pc::ReadKey();
}

void BeepMode(int, char**) {
  Beep();
  pc::Delay(400);
  Beep();
  pc::WriteText("beeped");
  pc::ReadKey();
}

void DoubleBeepMode(int, char**) {
  Beep();
  Beep();
  pc::WriteText("beeped");
  pc::ReadKey();
}

bool Hidden(int argc, char** argv) { return argc > 2 && std::string_view(argv[2]) == "hidden"; }

void AbortMode(int argc, char** argv) {
  Paint(0);
  if (Hidden(argc, argv)) pc::SetCursorShape(0x20, 0);
  pc::Delay(1);
  std::abort();
}

void HangMode(int argc, char** argv) {
  if (Hidden(argc, argv)) pc::SetCursorShape(0x20, 0);
  pc::WriteText("hanging");
  pc::Delay(1);  // shows the line
  for (;;) pause();
}

struct Mode {
  std::string_view name;
  void (*run)(int argc, char** argv);
};

constexpr Mode kModes[] = {
    {"paint", PaintMode},
    {"keys", KeysMode},
    {"pushes", PushesMode},
    {"drives", DrivesMode},
    {"counter", CounterMode},
    {"beep", BeepMode},
    {"double-beep", DoubleBeepMode},
    {"abort", AbortMode},
    {"hang", HangMode},
};

}  // namespace

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  std::string_view mode = argc > 1 ? argv[1] : "";
  for (const Mode& m : kModes)
    if (m.name == mode) m.run(argc, argv);
  pc::EndProgram(0);
}
