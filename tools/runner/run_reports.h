// The reports a run leaves when it ends: the summary (on standard error and as JSON) and the
// fault report.
#pragma once

#include <string>

#include "platform/machine/machine.h"
#include "tools/runner/options.h"
#include "tools/runner/summary.h"

namespace runner {

// On standard error when it is a terminal or the summary was asked for (--summary), and as
// JSON into the file asked for. When it is not said, a run the key file ended still says so.
// False with the reason when the file cannot be written.
bool SaySummary(const RunnerOptions& options, const pc::MachineState& m, const RunOutcome& outcome,
                std::string* error);

// --fault-report FILE: the points of each kind the run passed and the bytes written to each
// drive. False with the reason when the file cannot be written.
bool WriteFaultReport(const std::string& path, std::string* error);

}  // namespace runner
