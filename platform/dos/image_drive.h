// Disk image files for the drive options: checking that a file is an image the drives take,
// and making a blank one. The backend itself is reached through the drive interface.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/disk_state.h"

namespace pc::image_drive {

// Whether `path` is a floppy image the drives take; its format, or the reason it is not one.
bool CheckImage(const std::string& path, FloppyFormat* format, std::string* why);
// Makes a blank formatted image at `path`, which must not exist: whole or not at all. Its
// descriptor, read-write and locked for this machine since before the name appeared; -1 with
// the reason.
int CreateBlankImage(const std::string& path, FloppyFormat format, std::string* why);

// Whether `path` is a hard-disk image the drives take (an MBR-partitioned disk whose first
// primary FAT partition holds a FAT12 or FAT16 volume, or such a volume on its own), or why not.
bool CheckHardDisk(const std::string& path, std::string* why);
// Makes a blank partitioned FAT16 disk of `bytes` (10M to 2000M) at `path`, which must not
// exist: whole or not at all. Its descriptor as CreateBlankImage gives it.
int CreateBlankHardDisk(const std::string& path, std::uint64_t bytes, std::string* why);

}  // namespace pc::image_drive
