// Disk images as seen from outside the disk services: which DOS paths lie on one (they have no
// host path), and a program on one as a file the host can start.
#pragma once

#include <string_view>

#include "platform/dos/disk.h"

namespace pc {

// Whether the path's drive holds a disk image now.
bool OnDiskImage(std::string_view dos_path);

// A copy of program file `dos_path` of a disk image in memory, as a descriptor that stays open
// across exec (start it as /proc/self/fd/N, close it when the program ended).
DiskResult ImageProgramCopy(std::string_view dos_path, int* fd);

}  // namespace pc
