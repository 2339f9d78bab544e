// The one record of an installer run, read and written by the dialogue, the dispatcher, the
// plans, the copier, the disk prompts and the user-record preservation.
#pragma once

#include <cstdint>

#include "platform/machine/short_string.h"

namespace install {

struct InstallState {
  pc::ShortString<79> SourceDir;    // where the distribution is; ends with '\' after the dialogue
  pc::ShortString<255> TargetPath;  // C:\DIET\ form after PrepareTarget, or empty
  bool HardDisk = false;
  bool OldDatabaseFound = false;
  std::uint16_t UserRecordCount = 0;
  bool Aborted = false;
  bool Incomplete = false;
  // Set when the plan has created (so emptied) the target's MEAL.DAT: only then do the kept
  // records need appending. When the old database was never touched they are still in it, and
  // appending them again would store every one twice.
  bool DatabaseTouched = false;
};

// The run's state, one per process.
extern InstallState State;

}  // namespace install
