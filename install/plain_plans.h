// Installing a plain distribution (twelve files copied one by one) onto a hard disk or onto
// floppy working disks.
#pragma once

#include <string_view>

namespace install {

void InstallPlainToHardDisk(std::string_view target, bool& aborted);
void InstallPlainToFloppies(std::string_view target, bool& aborted);

}  // namespace install
