// The machine a run makes before its program starts: the shared state, its drives, the faults
// armed, the flags the options set, and the channel from the programs.
#pragma once

#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "tools/runner/options.h"

namespace runner {

struct MachineSetup {
  int machine_fd = -1;  // the shared state, inherited by every program
  pc::MachineState* m = nullptr;
  int channel_read = -1;   // the runner's end of the channel, non-blocking
  int channel_write = -1;  // the programs' end, inherited by every program
};

// The machine, its drives and the faults to inject; false with the reason. The blank images made
// for the drives are added to `made_blanks`.
bool MakeMachine(const RunnerOptions& options, MachineSetup* setup,
                 std::vector<std::string>* made_blanks, std::string* error);
// What the options say about how the programs run (headless, real time, heap).
void SetMachineFlags(const RunnerOptions& options, pc::MachineState& m);
bool OpenChannel(MachineSetup* setup, std::string* error);

}  // namespace runner
