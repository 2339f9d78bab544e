// Free-space and disk-size checks, working-disk markers, and the waits for a working disk.
#include "install/media.h"

#include <string>

#include "console/utilities.h"
#include "install/paths.h"
#include "install/prompts.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/machine/short_string.h"

namespace install {
namespace {

// Makes the path's directory current for one query of the drive, then goes back. Returns
// false when the directory cannot be made current. An empty path measures the current drive.
template <typename Query>
bool MeasureDrive(std::string_view path, Query query) {
  if (path.empty()) {
    query();
    return true;
  }
  std::string remembered;
  pc::CurrentDir(0, &remembered);
  pc::ShortString<255> dir = path;
  if (dir[dir.size() - 1] == '\\') dir.Truncate(dir.size() - 1);  // A:\ -> A:, C:\DIET\ -> C:\DIET
  if (pc::ChangeDir(dir) != pc::kDiskOk) return false;
  query();
  pc::ChangeDir(remembered);
  return true;
}

}  // namespace

SpaceResult FreeSpaceTest(std::string_view path, std::int32_t required) {
  std::int32_t free_bytes = -1;
  if (!MeasureDrive(path, [&] { free_bytes = pc::DiskFree(); })) return SpaceNoAccess;
  return free_bytes > required ? SpaceEnough : SpaceShort;
}

bool IsLargeDisk(std::string_view path) {
  std::int32_t size = -1;
  if (!MeasureDrive(path, [&] { size = pc::DiskSize(); })) return false;
  return size > kLargeDiskBytes;
}

const char* WorkingDiskMarker(int n) {
  switch (n) {
    case 1:
      return "NUTRIX3.EXE";
    case 2:
      return "MEAL.DAT";
    case 3:
      return "GUIDES3.DOC";
    default:
      return "NUTRIX.HLP";
  }
}

bool HoldsWorkingDisk(int n, std::string_view directory) {
  return console::FileExists(PathIn(directory, WorkingDiskMarker(n)));
}

StepResult WaitForWorkingDisk(InstallRun& run, std::string_view target, std::int32_t required,
                              int n) {
  bool again = false;
  for (;;) {
    bool problem = false;
    switch (FreeSpaceTest(target, required)) {
      case SpaceShort:
        // A full disk that already is working disk n (an earlier installation) is reused.
        if (!HoldsWorkingDisk(n, target)) problem = true;
        break;
      case SpaceNoAccess:
        problem = true;
        break;
      case SpaceEnough:
        break;
    }
    if (!problem) return StepResult::kDone;
    // The prompt names the target as the driver keeps it.
    if (run.prompts.PreparedDiskEscaped(run.state.TargetPath, again)) return StepResult::kAborted;
    again = true;
  }
}

StepResult CheckHardDiskRoom(InstallRun& run, std::string_view target, std::int32_t required,
                             int n) {
  SpaceResult r = FreeSpaceTest(target, required);
  if (r == SpaceShort) {
    if (HoldsWorkingDisk(n, target)) {
      r = SpaceEnough;  // an earlier installation is overwritten
    } else {
      run.prompts.NoSpace();
    }
  }
  return r == SpaceEnough ? StepResult::kDone : StepResult::kAborted;
}

}  // namespace install
