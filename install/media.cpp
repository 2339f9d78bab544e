// Free-space and disk-size checks, working-disk markers, and the waits for a working disk.
#include "install/media.h"

#include <string>

#include "console/utilities.h"
#include "install/outcome.h"
#include "install/paths.h"
#include "install/prompts.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/machine/short_string.h"

namespace install {
namespace {

// Makes the path's directory current for one query of the drive, then goes back. Returns
// the change-directory's result (the query is made only on success). An empty path measures
// the current drive.
template <typename Query>
pc::DiskResult MeasureDrive(std::string_view path, Query query) {
  if (path.empty()) {
    query();
    return pc::kDiskOk;
  }
  std::string remembered;
  pc::CurrentDir(0, &remembered);
  pc::ShortString<255> dir = path;
  if (dir[dir.size() - 1] == '\\') dir.Truncate(dir.size() - 1);  // A:\ -> A:, C:\DIET\ -> C:\DIET
  pc::DiskResult changed = pc::ChangeDir(dir);
  if (changed != pc::kDiskOk) return changed;
  query();
  pc::ChangeDir(remembered);
  return pc::kDiskOk;
}

}  // namespace

SpaceCheck CheckFreeSpace(std::string_view path, std::int32_t required) {
  SpaceCheck check;
  check.no_access = MeasureDrive(path, [&] { check.free_bytes = pc::DiskFree(); });
  if (check.no_access == pc::kDiskOk)
    check.result = check.free_bytes > required ? SpaceEnough : SpaceShort;
  return check;
}

SpaceResult FreeSpaceTest(std::string_view path, std::int32_t required) {
  return CheckFreeSpace(path, required).result;
}

IncompleteReason ReasonOf(const SpaceCheck& check, std::string_view path, std::int32_t required) {
  char drive = DriveOfPath(path);
  // A drive without a disk can be made current ("B:"), but its free space cannot be asked.
  if (check.no_access == pc::kDriveNotReady || (check.result == SpaceShort && check.free_bytes < 0))
    return {WhyIncomplete::kNotReady, drive};
  if (check.result == SpaceShort)
    return {WhyIncomplete::kNoRoom, drive, required, check.free_bytes};
  return {WhyIncomplete::kUnknown, drive};
}

bool IsLargeDisk(std::string_view path) {
  std::int32_t size = -1;
  if (MeasureDrive(path, [&] { size = pc::DiskSize(); }) != pc::kDiskOk) return false;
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
    SpaceCheck check = CheckFreeSpace(target, required);
    switch (check.result) {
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
    if (run.prompts.PreparedDiskEscaped(run.state.TargetPath, again)) {
      NoteIncomplete(run.state, ReasonOf(check, target, required));
      return StepResult::kAborted;
    }
    again = true;
  }
}

StepResult CheckHardDiskRoom(InstallRun& run, std::string_view target, std::int32_t required,
                             int n) {
  SpaceCheck check = CheckFreeSpace(target, required);
  if (check.result == SpaceShort) {
    if (HoldsWorkingDisk(n, target)) return StepResult::kDone;  // an earlier installation
    run.prompts.NoSpace();
  }
  if (check.result == SpaceEnough) return StepResult::kDone;
  NoteIncomplete(run.state, ReasonOf(check, target, required));
  return StepResult::kAborted;
}

}  // namespace install
