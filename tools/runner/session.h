// One run of a machine: the programs, the front-end, the transcript, from start to exit status.
#pragma once

#include "tools/runner/options.h"

namespace runner {

// Runs the machine the options describe and returns the runner's exit status.
int RunMachine(const RunnerOptions& options);

}  // namespace runner
