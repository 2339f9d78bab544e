// Media checks: room on the target, working-disk markers, disk size, and the waits for a
// working disk with room.
#pragma once

#include <cstdint>
#include <string_view>

#include "install/install_state.h"

namespace install {

enum SpaceResult : std::uint8_t {
  SpaceEnough = 1,    // more free bytes than required
  SpaceShort = 2,     // not more (also when the free-space query fails)
  SpaceNoAccess = 3,  // the path's directory cannot be made current
};

// Total disk size above this is a large disk (720K and up; 360K is not).
constexpr std::int32_t kLargeDiskBytes = 400000;

SpaceResult FreeSpaceTest(std::string_view path, std::int32_t required);
// The same test with what it found, to say why a target will not do.
struct SpaceCheck {
  SpaceResult result = SpaceNoAccess;
  std::int32_t free_bytes = -1;  // the drive's (-1 when not measured or the query failed)
  int no_access = 0;             // SpaceNoAccess: the change-directory result
};
SpaceCheck CheckFreeSpace(std::string_view path, std::int32_t required);
// Why `check` of `path` gives no room for more than `required` bytes.
IncompleteReason ReasonOf(const SpaceCheck& check, std::string_view path, std::int32_t required);
bool IsLargeDisk(std::string_view path);
// Whether `directory` (ending in '\') holds the marker file of working disk n (1-4).
bool HoldsWorkingDisk(int n, std::string_view directory);
const char* WorkingDiskMarker(int n);

// Floppy plans, before each group: kDone once working disk n (or a disk with room for it) is
// in the drive, kAborted when the user pressed Esc at a prompt.
StepResult WaitForWorkingDisk(InstallRun& run, std::string_view target, std::int32_t required,
                              int n);
// Archive plan on a hard disk, before each archive: kDone when there is room, else kAborted
// after the notice.
StepResult CheckHardDiskRoom(InstallRun& run, std::string_view target, std::int32_t required,
                             int n);

}  // namespace install
