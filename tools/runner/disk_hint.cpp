// The disk-change hint of a terminal run: the drive it names and its text.
#include "tools/runner/disk_hint.h"

#include "platform/dos/disk.h"

namespace runner {
namespace {

// A drive that is not a floppy, or one with a single disk, gives the key nothing to swap.
bool HasDisksToChange(const pc::MachineState& m, int drive) {
  const pc::DriveEntry& e = m.disk.drives[drive];
  return e.kind == pc::DriveKind::kFloppy && e.disk_count > 1;
}

}  // namespace

int DriveAtWait(const pc::MachineState& m, std::uint32_t used, int before) {
  if (used == 0) return before;
  // Bit 0 is A:, and the lowest letter wins: with `used` 0b110 and several disks in both B: and
  // C:, the answer is 1.
  for (int d = 0; d < pc::kDriveLetters; ++d)
    if ((used & (1u << d)) != 0 && HasDisksToChange(m, d)) return d;
  return -1;
}

std::string DiskChangeHint(const pc::MachineState& m, int drive) {
  if (drive < 0) return "";
  const pc::DriveEntry& e = m.disk.drives[drive];
  // Disks count from 1, with 0 for an empty drive: drive 1 holding the second of three reads
  // "Ctrl-F4 changes the disk in B: (now disk 2 of 3)".
  std::string now = e.current_disk == 0 ? "empty"
                                        : "disk " + std::to_string(e.current_disk) + " of " +
                                              std::to_string(e.disk_count);
  return "Ctrl-F4 changes the disk in " + std::string(1, static_cast<char>('A' + drive)) +
         ": (now " + now + ")";
}

}  // namespace runner
