// The part of the machine state that the disk services keep: drives, the current drive and
// directories, floppy disk lists. Shared, because a child program sees the same drives.
//
// Fixed-size fields only: this lives in the shared mapping. Limits: a host directory of a drive
// or disk holds at most kHostPathMax - 1 bytes, a drive's current directory kDosDirMax - 1 bytes
// (host names joined by '\'), a floppy drive kMaxDisksPerDrive disks.
#pragma once

#include <cstdint>

namespace pc {

constexpr int kDriveLetters = 26;
constexpr int kHostPathMax = 1024;
constexpr int kDosDirMax = 256;
constexpr int kMaxDisksPerDrive = 8;

enum class DriveKind : std::uint8_t {
  kNone = 0,
  kHardDisk = 1,  // a host directory; host free space, or a free=N budget
  kFloppy = 2,    // a list of disks (host directories or image files) with a disk format
};

enum class FloppyFormat : std::uint8_t { k360K = 0, k720K = 1, k1200K = 2, k1440K = 3 };

struct DriveEntry {
  DriveKind kind;
  FloppyFormat format;        // kFloppy
  std::uint8_t has_budget;    // kHardDisk with free=N
  std::uint8_t disk_count;    // kFloppy: entries of `disks`
  std::uint8_t current_disk;  // kFloppy: 1-based index into `disks`; 0: the drive is empty
  std::uint8_t root_image;    // kHardDisk: `root` is a hard-disk image file, not a directory
  std::int64_t budget_bytes;  // free=N: N plus the bytes of the files present at start
  char root[kHostPathMax];    // kHardDisk: canonical host directory (or image file)
  char cwd[kDosDirMax];       // current directory below the root, e.g. "dist\sub"; "" = root
  char disks[kMaxDisksPerDrive][kHostPathMax];  // kFloppy: canonical directories; "" = no disk
  std::uint8_t disk_image[kMaxDisksPerDrive];   // kFloppy: 1 where the disk is an image file
};

struct DiskSharedState {
  std::uint8_t configured;     // the drive table has been set up
  std::uint8_t current_drive;  // 0 = A
  std::uint32_t change_count;  // counts disk changes, so programs drop what they measured
  std::uint32_t image_writes;  // counts changes to disk images, so programs know whether what
                               // they keep of an image is still its state
  // Bit d set: drives[d] has been given a kind. The others hold only zeros, so setting the
  // table up again clears only these, and a new machine's table is never touched.
  std::uint32_t drives_set;
  DriveEntry drives[kDriveLetters];
};

}  // namespace pc
