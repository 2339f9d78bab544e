// Keeping the food records a user created across a re-installation: found in the old MEAL.DAT
// before it is replaced, kept in the installer's memory (run.state.UserRecords), appended to
// the new one afterwards.
#pragma once

#include <string_view>

#include "install/install_state.h"

namespace install {

// The kept records also wait in the target, in MEAL.KPT (plain food records, in order), from
// their search until they are back in MEAL.DAT: an installation that is cut off in between
// (power, a kill) loses none of them, when the disk has room for the file. The next search
// there finds that file and keeps its records too, less those already (again) in MEAL.DAT.
inline constexpr const char* kKeptRecordsName = "MEAL.KPT";

bool HasFoodDatabase(std::string_view directory);
// kDone when the records are kept; kAborted when the old database could not be read whole (or
// its records kept): the plan then stops before anything is replaced.
StepResult CollectUserRecords(InstallRun& run, std::string_view directory);
// Sets Incomplete when they cannot all go back (they then stay in MEAL.KPT).
void AppendUserRecords(InstallRun& run, std::string_view directory);
// What every plan does before it replaces the database: OldDatabaseFound from HasFoodDatabase,
// then the search when there is one. kAborted when the search failed and the plan must stop.
StepResult KeepUserRecords(InstallRun& run, std::string_view target);
// The records need no adding back (the old database was never touched): MEAL.KPT goes.
void ForgetKeptRecords(std::string_view directory);

}  // namespace install
