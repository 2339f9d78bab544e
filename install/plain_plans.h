// Installing a plain distribution (twelve files copied one by one) onto a hard disk or onto
// floppy working disks.
#pragma once

#include <string_view>

#include "install/install_state.h"

namespace install {

// kDone when the plan ran to its end (Incomplete says whether every file made it), kAborted
// when it stopped early, kQuit after F10.
StepResult InstallPlainToHardDisk(InstallRun& run, std::string_view target);
StepResult InstallPlainToFloppies(InstallRun& run, std::string_view target);

}  // namespace install
