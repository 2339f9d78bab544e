// One installer run: its record (InstallState), the prompts it asks through, and the result
// every step returns. The driver makes one and hands it to each step; nothing of a run lives
// anywhere else.
#pragma once

#include <cstdint>

#include "install/kept_records.h"
#include "platform/machine/short_string.h"

namespace install {

class Prompts;

// What a step came to.
enum class StepResult : std::uint8_t {
  kDone,     // ran to its end (whether every file made it is in Incomplete)
  kSkipped,  // the user passed it over
  kFailed,   // it went wrong, and the caller decides what follows
  kAborted,  // the installation stops here
  kQuit,     // the user ended the program (F10): nothing more is done, up to the driver's end
};

// Why an installation is incomplete, where the installer knows it.
enum class WhyIncomplete : std::uint8_t {
  kUnknown,
  kNoRoom,          // a target without the free bytes a plan needs
  kNotReady,        // no disk in the target's drive
  kWriteProtected,  // a file refused: the disk is write-protected
  kFull,            // a file refused: no room left
  kDenied,          // a file refused: read-only, or a directory's name
  kWriteError,      // a file refused: the medium failed a write
  kNoDrive,         // "B Drive is not available"
  kNotADrive,       // a floppy target typed that is no drive
  kMissingFiles,    // the source holds no distribution
  kSkipped,         // a file skipped at its disk prompt
};

struct IncompleteReason {
  WhyIncomplete why = WhyIncomplete::kUnknown;
  char drive = 0;            // 'A'..'Z', 0 for none
  std::int32_t needed = -1;  // kNoRoom: the free bytes the plan needs more than
  std::int32_t free = -1;    // kNoRoom: the free bytes there were (-1: not known)
};

struct InstallState {
  pc::ShortString<79> SourceDir;    // where the distribution is; ends with '\' after the dialogue
  pc::ShortString<255> TargetPath;  // C:\DIET\ form after PrepareTarget, or empty
  bool HardDisk = false;
  bool OldDatabaseFound = false;
  std::uint16_t UserRecordCount = 0;  // the length of UserRecords
  bool Aborted = false;
  bool Incomplete = false;
  // Set when the plan has created (so emptied) the target's MEAL.DAT: only then do the kept
  // records need appending. When the old database was never touched they are still in it, and
  // appending them again would store every one twice.
  bool DatabaseTouched = false;
  // The user-created records found in the old database, in its order.
  KeptRecordList UserRecords;
  // The archive plan's failed steps: 1 a document, 2 KLXMAIN.EXE, 4 KLXHLP.EXE, 8 KLXUTIL.EXE,
  // 16 the manual's archive on a hard disk or the help file's second run (on large floppy disks
  // the database archive again), 32 the manual's archive on floppies. Complete only while 0.
  std::uint16_t ArchiveErrorBits = 0;
  // The first cause that made the installation incomplete, for the outcome told to the machine.
  IncompleteReason Reason;
};

struct InstallRun {
  explicit InstallRun(Prompts& asked_through) : prompts(asked_through) {}
  InstallState state;
  Prompts& prompts;
};

}  // namespace install
