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

struct Resolved {
  int drive = -1;                       // 0 = A
  std::string root;                     // host directory of the drive (or its disk)
  std::vector<std::string> components;  // host names below the root; the last may not exist
  std::string host_path;                // root joined with the components
  bool exists = false;                  // the last component exists (inside the drive)
  bool blocked = false;                 // it exists on the host but leads outside the drive
  bool is_dir = false;
  bool image = false;     // the drive's disk is an image file (`root`); no host paths
  bool bad_name = false;  // on an image: the last component is no 8.3 name
};

// Resolves a DOS path. Every directory on the way must exist; the last component need not.
DiskResult ResolvePath(std::string_view dos_path, Resolved* out);

// Drive number (0 = A) of the path's drive letter, or the current drive; -1 when neither.
int PathDrive(std::string_view dos_path);
DiskSharedState* Disks();  // null without a configured drive table
// C: of a machine made without drive options: $XDG_DATA_HOME/kalorix/c, else
// ~/.local/share/kalorix/c; empty when neither variable names an absolute directory.
std::string DefaultHardDiskDirectory();
// The host directory a drive's files are in (or its disk's image file): kInvalidDrive,
// kDriveNotReady.
DiskResult DriveRoot(int drive, std::string* root);
// Whether the disk in `drive` is an image file.
bool DiskIsImage(int drive);

bool EqualNoCase(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view text);
// Whether `path` (canonical) is `root` or lies below it.
bool InsideRoot(const std::string& root, const std::string& path);

struct FloppyGeometry {
  std::int64_t total_bytes;
  std::int64_t cluster_bytes;
  int root_entries;
};
FloppyGeometry Geometry(FloppyFormat format);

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

}  // namespace pc::disk_internal
