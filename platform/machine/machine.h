// The machine state that a program and the child programs it starts all see: display memory,
// the BIOS data area (video mode, cursor, equipment word), the keyboard buffer, run settings.
// It lives in one shared memory mapping, made by the runner and inherited by every program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/machine/activity_state.h"
#include "platform/machine/disk_state.h"
#include "platform/machine/fault_state.h"

namespace pc {

// A text page: 25 rows of 80 cells, row-major, 2 bytes a cell (character, then attribute).
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kCellBytes = 2;
constexpr int kRowBytes = kScreenColumns * kCellBytes;       // 160
constexpr std::size_t kPageBytes = kScreenRows * kRowBytes;  // 4000

// Byte offset in a page of the cell at 0-based `column` and `row`; the attribute is one byte on.
constexpr std::size_t CellOffset(int column, int row) {
  return static_cast<std::size_t>(row * kRowBytes + column * kCellBytes);
}
constexpr std::size_t kColourMemoryBytes = 16000;
constexpr std::size_t kMonoMemoryBytes = 4000;
constexpr int kKeyBufferSlots = 256;  // a power of two: indices wrap freely

constexpr std::uint8_t kColourMode = 3;
constexpr std::uint8_t kMonoMode = 7;

// Offsets into the BIOS data area (segment 0040h) that programs of this machine read.
constexpr int kBiosEquipmentWord = 0x10;  // 2 bytes, low byte first
constexpr int kBiosVideoMode = 0x49;
constexpr int kBiosCursorPage0 = 0x50;  // column, then row, both 0-based
constexpr int kBiosCursorEndLine = 0x60;
constexpr int kBiosCursorStartLine = 0x61;
constexpr int kBiosEgaInfo = 0x87;  // bit 3 set: EGA/VGA not the active display; 0: none

// One keystroke as the keyboard BIOS keeps it: the character (0 for an extended key) and the
// scan code.
struct KeyStroke {
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
};

// The keyboard buffer: a ring that the front-end fills and programs empty. `tail` counts every
// key ever put in and is the futex word a waiting program sleeps on.
struct KeyboardBuffer {
  std::atomic<std::uint32_t> head;  // next key to read
  std::atomic<std::uint32_t> tail;  // next free slot
  // How many pushes have put keys in. The keys of one push (one terminal read, a key file's
  // [ ... ] group) share its count, so a reader can tell keys that came together from keys
  // that came apart, whenever it looks.
  std::atomic<std::uint32_t> pushes;
  KeyStroke slots[kKeyBufferSlots];
};

struct MachineState {
  std::uint32_t magic;
  std::uint32_t layout_version;
  std::int32_t runner_pid;
  std::uint8_t headless;              // keys come from a key file; no terminal is drawn
  std::uint8_t real_time;             // headless delays and tones take their real time
  std::uint8_t snapshot_typed_ahead;  // headless key reads that do not wait show their screen too
  std::uint32_t heap_limit_bytes;     // the installer's heap; 0 means the default

  std::uint8_t colour_memory[kColourMemoryBytes];
  std::uint8_t mono_memory[kMonoMemoryBytes];
  std::uint8_t bios_data[256];

  KeyboardBuffer keyboard;
  // Screens announced to the runner (a child's end, a typed-ahead read), and those it has taken
  // its snapshot of: the program waits for its own before it paints on, so the snapshot shows
  // the screen of that moment whatever the runner's timing.
  std::atomic<std::uint32_t> snapshots_announced;
  std::atomic<std::uint32_t> snapshots_recorded;
  DiskSharedState disk;
  FaultSharedState faults;
  ActivitySharedState activity;
};

constexpr std::uint32_t kMachineMagic = 0x4b4c5850;  // "PXLK"
constexpr std::uint32_t kMachineLayoutVersion = 10;

// Makes a new machine in a fresh shared mapping (video mode 3 or 7, cursor at the top-left,
// underline cursor, an active VGA, no floppy drives). Returns the mapping's file descriptor,
// which child processes inherit, or -1. The new machine becomes this process's machine.
int CreateMachine(std::uint8_t video_mode);

// Attaches this process to the machine named by the environment (set up by the runner).
// Returns the channel's write end named there (-1 for none), or nothing when there is no
// machine or it cannot be mapped. The caller hands the descriptor to the channel.
std::optional<int> AttachMachineFromEnvironment();

namespace machine_detail {
// Set by CreateMachine, Attach and UseLocalMachine; read inline, since the console and disk
// services ask for it on every call.
extern MachineState* g_attached;
}  // namespace machine_detail

// The machine this process is attached to; null before CreateMachine or Attach.
inline MachineState* Machine() { return machine_detail::g_attached; }

// For tests: a machine in private memory, with no runner behind it.
void UseLocalMachine(std::uint8_t video_mode);

// The environment variable that carries "MACHINE_FD,CHANNEL_FD" to the programs.
inline constexpr const char* kMachineEnvVar = "KALORIX_PC";
// The environment variable that carries the name a program was started by.
inline constexpr const char* kProgramEnvVar = "KALORIX_PROGRAM";

// BIOS data area helpers.
std::uint16_t EquipmentWord(const MachineState& m);
void SetEquipmentWord(MachineState& m, std::uint16_t word);
// Bits 6-7 hold the floppy count minus one; bit 0 says there is at least one.
void SetFloppyCount(MachineState& m, int count);

// Keyboard buffer. Push returns false when the buffer is full (the key is lost, as on a PC).
bool PushKey(MachineState& m, KeyStroke key);
// Puts all the keys in at once, so that a reader sees none or all of them (type-ahead).
// Returns how many fitted.
int PushKeys(MachineState& m, const KeyStroke* keys, int count);
bool PopKey(MachineState& m, KeyStroke* key);
bool KeyWaiting(const MachineState& m);
int KeysWaiting(const MachineState& m);
// The count of pushes so far (KeyboardBuffer::pushes).
std::uint32_t KeyPushes(const MachineState& m);
// The tail count when the buffer is empty, nothing when a key waits. The tail is read before
// the check, so a key put in meanwhile is never counted among those taken before that count.
std::optional<std::uint32_t> EmptyAtTail(const MachineState& m);
// Wakes every process sleeping on the keyboard buffer.
void WakeKeyboardWaiters(MachineState& m);
// Sleeps until the buffer's tail differs from `seen_tail` or `timeout_ms` passes.
void SleepOnKeyboard(MachineState& m, std::uint32_t seen_tail, int timeout_ms);

// The runner has recorded the screen numbered `serial`: wakes the program waiting for it.
void MarkSnapshotRecorded(MachineState& m, std::uint32_t serial);
// Waits until the screen numbered `serial` is recorded, or the runner is gone.
void WaitForSnapshotRecorded(MachineState& m, std::uint32_t serial);

// The visible page: colour memory in mode 7 is not shown, monochrome memory is.
const std::uint8_t* VisiblePage(const MachineState& m);
bool CursorVisible(const MachineState& m);

}  // namespace pc
