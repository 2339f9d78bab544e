// Counting what the programs do to the drives, for the runner's summary of a run and its
// disk-change hint: the disk services pass the results they return to the program through
// these hooks, one place per operation above the drive backends.
#pragma once

#include <cstdint>

#include "platform/dos/disk.h"
#include "platform/machine/activity_state.h"

namespace pc {

// What one opening of a file has been counted for, so that a file written in many calls
// counts once.
struct FileWriteNote {
  bool written = false;
  bool refused = false;
};

// A drive was used (a path on it resolved, its space measured, a file on it written).
void NoteDriveUsed(int drive);

// The result of creating, erasing or renaming a file on `drive` (0 = A), returned as it is.
DiskResult NoteCreate(int drive, DiskResult result);
DiskResult NoteErase(int drive, DiskResult result);
DiskResult NoteRename(int drive, DiskResult result);
// The result of a write to (or the close of) an open file; `bytes_arrived` when some of its
// bytes reached the file.
DiskResult NoteFileWrite(int drive, FileWriteNote* note, bool bytes_arrived, DiskResult result);

// Why a failed write on `drive` was refused; false when `result` is no refusal of a write
// (a bad path, a missing file).
bool RefusalOf(int drive, DiskResult result, WriteRefusal* why);

// For the runner: the drives used since the last call (bit 0 = A), and clears them.
std::uint32_t TakeDrivesUsed();
const char* WriteRefusalName(WriteRefusal why);  // "write-protected", "full", ...

}  // namespace pc
