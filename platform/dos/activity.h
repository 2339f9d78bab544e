// Counting what the programs do to the drives, for the runner's summary of a run and its
// disk-change hint: the disk services pass the results they return to the program through
// these hooks, one place per operation above the drive backends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/machine/activity_state.h"

namespace pc {

// What one opening of a file has done, so that a file written in many calls counts once.
struct FileWriteNote {
  bool wrote = false;     // bytes went into the file (perhaps only into its buffer)
  bool refused = false;   // a write, or the close, failed: counted as refused
  std::string path;       // an opening for writing: its DOS path below the drive's root
  int created_note = -1;  // the note of the create that opened it; -1: opened otherwise
};

// A drive was used (a path on it resolved, its space measured, a file on it written).
void NoteDriveUsed(int drive);

// The result of creating, erasing or renaming a file on `drive` (0 = A), returned as it is:
// a refusal is counted here, a success where the disk services know the file (below).
DiskResult NoteCreate(int drive, DiskResult result);
DiskResult NoteErase(int drive, DiskResult result);
DiskResult NoteRename(int drive, DiskResult result);
// A failure the disk reports after the files it concerns were closed (a batch of closes or the
// barrier at a program's end): counted as a refused write.
DiskResult NoteLateWrite(int drive, DiskResult result);

// A change that succeeded, counted and noted with the DOS path below the drive's root
// (DosPathBelowRoot). `existed`: a create that emptied an existing file, a rename over one.
// A create returns its note's index for FileWriteNote::created_note (-1: past the notes).
// The create's path is given as the components below the root, folded into the note as it is
// written (a create is the hot one: an archive makes thousands).
int NoteFileCreated(int drive, const std::vector<std::string>& components, bool existed);
void NoteFileErased(int drive, std::string_view path);
void NoteDirectoryMade(int drive, std::string_view path);
void NoteFileRenamed(int drive, std::string_view from, std::string_view to, bool existed);
// "\DIET\MEAL.DAT" of the components below a drive's root, upper-cased as DOS names are.
std::string DosPathBelowRoot(const std::vector<std::string>& components);
// The result of a write to an open file; `bytes_arrived` when some of its bytes went in.
DiskResult NoteFileWrite(int drive, FileWriteNote* note, bool bytes_arrived, DiskResult result);
// The result of closing it: a file that took bytes and was never refused counts as written
// (what a program leaves open never reaches the disk whole).
DiskResult NoteFileClosed(int drive, FileWriteNote* note, DiskResult result);

// Why a failed write on `drive` was refused; false when `result` is no refusal of a write
// (a bad path, a missing file).
bool RefusalOf(int drive, DiskResult result, WriteRefusal* why);

// What the notes say happened: the change's name ("created", "written", ...).
const char* FileChangeName(FileChange change);

// For the runner: the drives used since the last call (bit 0 = A), and clears them.
std::uint32_t TakeDrivesUsed();
const char* WriteRefusalName(WriteRefusal why);  // "write-protected", "full", "write error", ...

}  // namespace pc
