// Machine state: creation in a shared mapping, attachment from the environment, and the
// keyboard buffer shared by the front-end and the programs.
#include "platform/machine/machine.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

namespace pc {

// Sets up one MachineState and runs the traffic through it between the processes that map it.
// CreateMachine, AttachMachineFromEnvironment and UseLocalMachine each point g_attached at a
// machine, and the other functions work on the machine passed to them. Keys go through a ring:
// PushKeys fills slots and then advances the tail, PopKey claims them by advancing the head, and
// the tail doubles as the futex word for sleepers. Snapshots use a second futex word, on which a
// program waits until its serial has been recorded.
MachineState* machine_detail::g_attached = nullptr;

namespace {

// A lock inside the atomic could be private to one process, and the futex calls need the bare
// 32-bit word.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the keyboard buffer is shared between processes");
// Head and tail are never reduced to slot numbers, so 256 must divide 2^32: count 0xFFFFFFFF uses
// slot 255 and the next count, 0, uses slot 0.
static_assert((kKeyBufferSlots & (kKeyBufferSlots - 1)) == 0);

// `zeroed`: the memory is known to hold zeros already (a fresh mapping), so only the fields that
// start otherwise are written and the untouched pages are never faulted in.
void InitialiseMachine(MachineState& m, std::uint8_t video_mode, bool zeroed) {
  // UseLocalMachine hands in the same block on each call, so the previous machine's contents must
  // go.
  if (!zeroed) std::memset(static_cast<void*>(&m), 0, sizeof m);
  m.magic = kMachineMagic;
  m.layout_version = kMachineLayoutVersion;
  m.runner_pid = static_cast<std::int32_t>(getpid());
  // Display memory starts as blanks in light grey on black, as after a mode set.
  for (std::size_t i = 0; i < kColourMemoryBytes; i += 2) {
    m.colour_memory[i] = ' ';
    m.colour_memory[i + 1] = 0x07;
  }
  for (std::size_t i = 0; i < kMonoMemoryBytes; i += 2) {
    m.mono_memory[i] = ' ';
    m.mono_memory[i + 1] = 0x07;
  }
  m.bios_data[kBiosVideoMode] = video_mode;
  m.bios_data[kBiosCursorStartLine] = 6;
  m.bios_data[kBiosCursorEndLine] = 7;
  m.bios_data[kBiosEgaInfo] = 0x60;  // an active VGA with 256 KB
  // Has to follow the store of the video mode, which SetFloppyCount reads back.
  SetFloppyCount(m, 0);
  new (&m.keyboard.head) std::atomic<std::uint32_t>(0);
  new (&m.keyboard.tail) std::atomic<std::uint32_t>(0);
  new (&m.keyboard.pushes) std::atomic<std::uint32_t>(0);
  new (&m.snapshots_announced) std::atomic<std::uint32_t>(0);
  new (&m.snapshots_recorded) std::atomic<std::uint32_t>(0);
}

// The operations are passed without FUTEX_PRIVATE_FLAG, because waiter and waker may be different
// processes sharing the mapping.
long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

int CreateMachine(std::uint8_t video_mode) {
  int fd = memfd_create("kalorix-machine", 0);  // no close-on-exec: programs inherit it
  if (fd < 0) return -1;
  // A new memfd has length 0; extending it supplies the zero bytes that the `zeroed` argument
  // below promises.
  if (ftruncate(fd, static_cast<off_t>(sizeof(MachineState))) != 0) {
    close(fd);
    return -1;
  }
  void* p = mmap(nullptr, sizeof(MachineState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return -1;
  }
  machine_detail::g_attached = static_cast<MachineState*>(p);
  InitialiseMachine(*machine_detail::g_attached, video_mode, true);
  return fd;
}

std::optional<int> AttachMachineFromEnvironment() {
  const char* value = std::getenv(kMachineEnvVar);
  if (value == nullptr) return std::nullopt;
  int machine_fd = -1;
  int channel_fd = -1;
  // Both numbers must parse, but only the first must be non-negative: "5,-1" attaches and returns
  // -1, while "5" alone yields nothing.
  if (std::sscanf(value, "%d,%d", &machine_fd, &channel_fd) != 2 || machine_fd < 0)
    return std::nullopt;
  void* p = mmap(nullptr, sizeof(MachineState), PROT_READ | PROT_WRITE, MAP_SHARED, machine_fd, 0);
  if (p == MAP_FAILED) return std::nullopt;
  auto* m = static_cast<MachineState*>(p);
  if (m->magic != kMachineMagic || m->layout_version != kMachineLayoutVersion) {
    munmap(p, sizeof(MachineState));
    return std::nullopt;
  }
  machine_detail::g_attached = m;
  return channel_fd;
}

void UseLocalMachine(std::uint8_t video_mode) {
  static MachineState* local = nullptr;
  // Allocated once and then reused, so a later call resets the machine in place. The size is
  // rounded up to a multiple of the 64-byte alignment, as aligned_alloc asks.
  if (local == nullptr)
    local =
        static_cast<MachineState*>(std::aligned_alloc(64, (sizeof(MachineState) + 63) / 64 * 64));
  InitialiseMachine(*local, video_mode, false);
  machine_detail::g_attached = local;
}

std::uint16_t EquipmentWord(const MachineState& m) {
  return static_cast<std::uint16_t>(m.bios_data[kBiosEquipmentWord] |
                                    (m.bios_data[kBiosEquipmentWord + 1] << 8));
}

void SetEquipmentWord(MachineState& m, std::uint16_t word) {
  m.bios_data[kBiosEquipmentWord] = static_cast<std::uint8_t>(word & 0xFF);
  m.bios_data[kBiosEquipmentWord + 1] = static_cast<std::uint8_t>(word >> 8);
}

void SetFloppyCount(MachineState& m, int count) {
  // Bits 4-5: initial video mode (2: 80x25 colour, 3: monochrome).
  std::uint16_t word = m.bios_data[kBiosVideoMode] == kMonoMode ? 0x30 : 0x20;
  if (count > 0) {
    int n = count > 4 ? 4 : count;
    // Two bits hold the count minus one, hence the limit of 4. Three drives in colour mode give
    // 0x20 | 0x01 | 0x80 = 0xA1.
    word = static_cast<std::uint16_t>(word | 0x01 | ((n - 1) << 6));
  }
  SetEquipmentWord(m, word);
}

bool PushKey(MachineState& m, KeyStroke key) { return PushKeys(m, &key, 1) == 1; }

int PushKeys(MachineState& m, const KeyStroke* keys, int count) {
  // The tail is later stored without a compare-exchange, so only one pusher may run at a time.
  std::uint32_t tail = m.keyboard.tail.load(std::memory_order_relaxed);
  std::uint32_t head = m.keyboard.head.load(std::memory_order_acquire);
  // Unsigned subtraction stays right across the wrap: tail 5 and head 0xFFFFFFFE mean 7 keys
  // waiting and room for 249.
  int room = kKeyBufferSlots - static_cast<int>(tail - head);
  int n = count < room ? count : room;
  for (int i = 0; i < n; ++i)
    m.keyboard.slots[(tail + static_cast<std::uint32_t>(i)) % kKeyBufferSlots] = keys[i];
  if (n > 0) {
    // Counted before the keys show, so that whoever sees them sees their push.
    m.keyboard.pushes.fetch_add(1, std::memory_order_release);
    // One release store shows the whole batch, after its slots are filled.
    m.keyboard.tail.store(tail + static_cast<std::uint32_t>(n), std::memory_order_release);
    WakeKeyboardWaiters(m);
  }
  return n;
}

bool PopKey(MachineState& m, KeyStroke* key) {
  std::uint32_t head = m.keyboard.head.load(std::memory_order_acquire);
  for (;;) {
    if (head == m.keyboard.tail.load(std::memory_order_acquire)) return false;
    // Copied before the head moves, since a pusher may refill the slot once it is released. If the
    // exchange fails, `head` is reloaded and the emptiness test runs again.
    KeyStroke k = m.keyboard.slots[head % kKeyBufferSlots];
    if (m.keyboard.head.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel)) {
      *key = k;
      return true;
    }
  }
}

bool KeyWaiting(const MachineState& m) { return KeysWaiting(m) > 0; }

int KeysWaiting(const MachineState& m) {
  return static_cast<int>(m.keyboard.tail.load(std::memory_order_acquire) -
                          m.keyboard.head.load(std::memory_order_acquire));
}

std::uint32_t KeyPushes(const MachineState& m) {
  return m.keyboard.pushes.load(std::memory_order_acquire);
}

std::optional<std::uint32_t> EmptyAtTail(const MachineState& m) {
  std::uint32_t tail = m.keyboard.tail.load(std::memory_order_acquire);
  if (m.keyboard.head.load(std::memory_order_acquire) != tail) return std::nullopt;
  return tail;
}

void WakeKeyboardWaiters(MachineState& m) { Futex(&m.keyboard.tail, FUTEX_WAKE, INT_MAX, nullptr); }

void SleepOnKeyboard(MachineState& m, std::uint32_t seen_tail, int timeout_ms) {
  timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
  // The kernel sleeps only if the tail still equals `seen_tail`, so a push after EmptyAtTail
  // returned that count is not missed. Signals and bare wakes also end the sleep, so callers must
  // look at the buffer again.
  Futex(&m.keyboard.tail, FUTEX_WAIT, seen_tail, &timeout);
}

void MarkSnapshotRecorded(MachineState& m, std::uint32_t serial) {
  m.snapshots_recorded.store(serial, std::memory_order_release);
  Futex(&m.snapshots_recorded, FUTEX_WAKE, INT_MAX, nullptr);
}

void WaitForSnapshotRecorded(MachineState& m, std::uint32_t serial) {
  // No time limit: one would let a slow runner's snapshot show what came after.
  for (;;) {
    std::uint32_t seen = m.snapshots_recorded.load(std::memory_order_acquire);
    // The signed difference survives wrapping: seen 2 against serial 0xFFFFFFFF gives 3, which is
    // done; seen 4 against 5 gives -1, so the wait goes on.
    if (static_cast<std::int32_t>(seen - serial) >= 0) return;
    // Signal 0 only tests that the process exists; errors other than ESRCH keep the wait going.
    if (m.runner_pid > 0 && kill(m.runner_pid, 0) != 0 && errno == ESRCH) return;
    // A runner that died wakes nobody, so the sleep is cut into 50 ms slices to repeat the check
    // above.
    timespec slice{0, 50L * 1000000L};
    Futex(&m.snapshots_recorded, FUTEX_WAIT, seen, &slice);
  }
}

const std::uint8_t* VisiblePage(const MachineState& m) {
  return m.bios_data[kBiosVideoMode] == kMonoMode ? m.mono_memory : m.colour_memory;
}

bool CursorVisible(const MachineState& m) {
  // Bit 5 of the start line turns the cursor off, as on the CRT controller.
  return (m.bios_data[kBiosCursorStartLine] & 0x20) == 0;
}

}  // namespace pc
