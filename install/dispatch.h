// Installing the package: recognising the distribution form, running the matching plan, and
// afterwards adding the kept user records back and rebuilding the tables in the target.
#pragma once

#include <string_view>

#include "install/install_state.h"

namespace install {

// kDone when a plan ran to its end, kAborted when the installation stopped early (no
// distribution, the wrong source abandoned, the plan stopped), kQuit after F10.
StepResult InstallPackage(InstallRun& run, std::string_view target);
bool IsArchiveDistribution();
bool IsPlainDistribution();
StepResult InstallArchiveSet(InstallRun& run, std::string_view target);
StepResult InstallPlainSet(InstallRun& run, std::string_view target);

}  // namespace install
