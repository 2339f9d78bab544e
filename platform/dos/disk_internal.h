// What the disk service files share among themselves (and with their unit tests): DOS path
// resolution on the host, drive roots, space accounting and the write allowance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/machine/disk_state.h"

namespace pc::disk_internal {

class DriveBackend;

struct Resolved {
  int drive = -1;                       // 0 = A
  DriveBackend* disk = nullptr;         // the disk in the drive, which resolved the rest
  std::vector<std::string> components;  // names below the root as the disk spells them; the
                                        // last may not exist
  std::string host_path;                // on host directories: root joined with the components
  bool exists = false;                  // the last component exists (inside the drive)
  bool blocked = false;                 // it exists on the host but leads outside the drive
  bool is_dir = false;
  bool bad_name = false;        // the last component is no name the disk can hold
  std::uint32_t host_mode = 0;  // on host directories: the mode the last one had (0: unknown)
};

// Resolves a DOS path. Every directory on the way must exist; the last component need not.
DiskResult ResolvePath(std::string_view dos_path, Resolved* out);

// Drive number (0 = A) of the path's drive letter, or the current drive; -1 when neither.
int PathDrive(std::string_view dos_path);
DiskSharedState* Disks();  // null without a configured drive table
// Drops what this program keeps of every drive's disk (a new drive table was set up).
void ForgetDisks();
// A barrier on every disk this program holds (CommitDisks without its fault point).
DiskResult CommitDrives();
// Every disk's held-back writes onto it (DriveBackend::WriteHeldBack): before another program
// of the machine starts, so that it sees this one's files.
void WriteHeldBackDrives();
// At the program's end: what it wrote is on the medium when it has ended (a barrier on every
// disk it holds); a disk that fails it counts a refused write, since its closes said OK.
void CommitAtProgramEnd();
// C: of a machine made without drive options: $XDG_DATA_HOME/kalorix/c, else
// ~/.local/share/kalorix/c; empty when neither variable names an absolute directory.
std::string DefaultHardDiskDirectory();

// DOS letter case: only a-z fold, so names in code page 437 compare as DOS compares them.
inline char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool EqualNoCase(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view text);
// Whether `path` (canonical) is `root` or lies below it.
bool InsideRoot(const std::string& root, const std::string& path);

// The bytes a file of `size` bytes takes on `drive` (whole clusters on a floppy).
std::int64_t AllocatedBytes(int drive, std::int64_t size);

struct SpaceReport {
  std::int64_t free_bytes = 0;
  std::int64_t total_bytes = 0;
  int root_entries_used = 0;
  int root_entries_max = 0;  // 0: no limit
  bool limited = false;      // free=N or floppy: writes are checked against free_bytes
};
// Measured now from what the drive holds.
DiskResult MeasureDrive(int drive, SpaceReport* report);
std::int64_t TreeBytes(const std::string& dir);

// The files service writes out what its open files on `drive` hold in their buffers.
void FlushDriveFiles(int drive);
// Forgets every measured write allowance (after a child ran, or something was created).
void ForgetAllowances();
void ForgetAllowance(int drive);
// Takes up to `wanted` bytes of growth allowance on a limited drive: returns what it got.
// Unlimited drives give everything.
std::int64_t TakeAllowance(int drive, std::int64_t wanted);
// Returns growth allowance that was taken but not used.
void ReturnAllowance(int drive, std::int64_t bytes);
bool DriveLimited(int drive);

// For tests of power cuts inside a service: after `writes` more writes to disk images, every
// later one fails and nothing more reaches the image (negative: no limit, the default).
// Returns the writes that were left of the limit before.
std::int64_t LimitImageWrites(std::int64_t writes);
// The bytes this program has read from and written to disk images, for benchmarks.
std::int64_t ImageBytesMoved();
// Locks an image file's open file for this machine, exclusively or shared: both the record lock
// (QEMU's) and the whole-file lock (flock(1)'s), or neither (errno says why).
bool LockImageFile(int fd, bool exclusive);
// For tests of barriers on host directories: each fsync is noted in `log` ("file PATH",
// "dir PATH"), in order; null stops.
void TraceHostBarriers(std::vector<std::string>* log);

}  // namespace pc::disk_internal
