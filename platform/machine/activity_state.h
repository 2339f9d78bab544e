// The part of the machine state that says what the machine's programs did to the drives: files
// created, written and erased, and the writes refused, per drive, and which drives were used
// since the runner last looked. Shared, so a child program counts on; the runner reads it for
// the run's summary and for the disk-change hint at a wait.
#pragma once

#include <cstdint>

#include "platform/machine/disk_state.h"

namespace pc {

// Why a write to a drive was refused.
enum class WriteRefusal : std::uint8_t {
  kWriteProtected = 0,  // the disk (an image, or a host directory) cannot be written
  kFull,                // no room left (also on the host's disk under an image)
  kNotReady,            // no disk in the drive
  kDenied,              // a read-only file, or a name taken by a directory
  kWriteError,          // the medium failed a write (a host I/O error)
};
inline constexpr int kWriteRefusals = 5;

// Counts, updated atomically by every program of the machine.
struct DriveActivity {
  std::uint32_t created;   // new files created
  std::uint32_t replaced;  // files emptied by a create (an overwrite)
  std::uint32_t written;   // files closed with all the bytes written to them, once per opening
  std::uint32_t erased;
  std::uint32_t renamed;
  std::uint32_t directories_made;
  std::uint32_t refused[kWriteRefusals];  // files whose create, write, erase or rename failed
};

// What happened to one file or directory, in the order it happened.
enum class FileChange : std::uint8_t {
  kCreated = 1,
  kReplaced,  // created over an existing file
  kWritten,   // closed with all the bytes written to it
  kErased,
  kDirectoryMade,
  kRenamedTo,    // renamed; the next note is the new name (kRenamedFrom or kReplacedBy)
  kRenamedFrom,  // the new name of the note before
  kReplacedBy,   // the new name of the note before, which took an existing file's place
};

inline constexpr int kFileNotePathBytes = 78;  // a longer path is cut
inline constexpr int kFileNotes = 2048;        // the run's first changes; the rest are counted

struct FileNote {
  FileChange change;
  std::uint8_t drive;
  // A create's note: the file was then written whole through the opening that created it
  // (one note where most files would take two).
  std::uint8_t then_written;
  char path[kFileNotePathBytes];  // below the drive's root, from its '\'; NUL-terminated
};

struct ActivitySharedState {
  std::uint32_t drives_used;  // bit d: drive d was used since the runner last took the bits
  DriveActivity drives[kDriveLetters];
  // The changes to files, each in notes[i] for i below both counts: the rest did not fit.
  std::uint32_t note_count;
  FileNote notes[kFileNotes];
};

}  // namespace pc
