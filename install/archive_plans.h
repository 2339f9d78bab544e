// Installing an archive distribution (four self-extracting archives run in the status window).
#pragma once

#include <string_view>

#include "install/install_state.h"

namespace install {

// kDone when the plan ran to its end (complete only with no failed step, ArchiveErrorBits 0,
// and every document there), kAborted when it stopped early, kQuit after F10.
StepResult InstallArchiveToHardDisk(InstallRun& run, std::string_view target);
StepResult InstallArchiveToFloppies(InstallRun& run, std::string_view target);

}  // namespace install
