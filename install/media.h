// Media checks and disk prompts: room on the target, working-disk markers, disk size, and the
// prompts that ask the user to change disks.
#pragma once

#include <cstdint>
#include <string_view>

namespace install {

enum SpaceResult : std::uint8_t {
  SpaceEnough = 1,    // more free bytes than required
  SpaceShort = 2,     // not more (also when the free-space query fails)
  SpaceNoAccess = 3,  // the path's directory cannot be made current
};

// Total disk size above this is a large disk (720K and up; 360K is not).
constexpr std::int32_t kLargeDiskBytes = 400000;

SpaceResult FreeSpaceTest(std::string_view path, std::int32_t required);
bool IsLargeDisk(std::string_view path);
// Whether `directory` (ending in '\') holds the marker file of working disk n (1-4).
bool HoldsWorkingDisk(int n, std::string_view directory);
const char* WorkingDiskMarker(int n);

void AskPreparedDisk(bool again, bool& escaped);
void AskCorrectSourceDisk(bool& abandon);
// May end the program (F10).
void AskDiskForFile(std::string_view path, bool& skipped);
bool AskContinueAfterCopyError();

// Floppy plans, before each group: true when the user pressed Esc at a prompt.
bool WaitForWorkingDisk(std::string_view target, std::int32_t required, int n);
// Archive plan on a hard disk, before each archive: whether there is room.
bool CheckHardDiskRoom(std::string_view target, std::int32_t required, int n);

}  // namespace install
