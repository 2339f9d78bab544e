// What the program a run starts is given: its image (path, directory, arguments, the machine
// in its environment) and, in the forked child, its process group and streams.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include "platform/machine/process_start.h"
#include "tools/runner/front_end.h"
#include "tools/runner/machine_setup.h"
#include "tools/runner/program_location.h"

namespace runner {

pc::ProcessImage ProgramImage(const RunnerOptions& options, const ProgramLocation& where,
                              const MachineSetup& setup);

// In the forked child, before the program: its own process group, gone with the runner, the
// signals as they were, the streams the front-end wants.
void PrepareProgram(const ProgramStdio& stdio, const sigset_t& mask, pid_t runner_pid);

}  // namespace runner
