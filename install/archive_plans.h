// Installing an archive distribution (four self-extracting archives run in the status window).
#pragma once

#include <string_view>

namespace install {

void InstallArchiveToHardDisk(std::string_view target, bool& aborted);
void InstallArchiveToFloppies(std::string_view target, bool& aborted);

}  // namespace install
