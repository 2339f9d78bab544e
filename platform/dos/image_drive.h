// Disk image files for the drive options: checking that a file is an image the drives take,
// and making a blank one. The backend itself is reached through the drive interface.
#pragma once

#include <string>

#include "platform/dos/fat12_image.h"

namespace pc::image_drive {

// Whether `path` is a floppy image the drives take; its format, or the reason it is not one.
bool CheckImage(const std::string& path, FloppyFormat* format, std::string* why);
// Makes a blank formatted image at `path`, which must not exist: whole or not at all.
bool CreateBlankImage(const std::string& path, FloppyFormat format, std::string* why);

}  // namespace pc::image_drive
