// The disk-change hint of a terminal run: which drive's disks matter at a wait, and the line
// that says how to change them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/machine.h"

namespace runner {

// The drive whose disks matter at this wait: the first drive with disks to change between that
// the programs used since the last wait (`used`, one bit a drive). Nothing used since then: the
// programs are where they were (at the same disk prompt), so the drive stays (`before`); other
// drives only: none (-1).
int DriveAtWait(const pc::MachineState& m, std::uint32_t used, int before);

// What the terminal says while a program waits: the disk-change key and the disk in the drive
// it changes; "" for no drive.
std::string DiskChangeHint(const pc::MachineState& m, int drive);

}  // namespace runner
