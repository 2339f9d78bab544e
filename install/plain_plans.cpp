// The two plain-distribution plans.
#include "install/plain_plans.h"

#include <array>

#include "console/utilities.h"
#include "install/copier.h"
#include "install/install_state.h"
#include "install/media.h"
#include "install/screen_layout.h"
#include "install/user_records.h"
#include "platform/dos/console_services.h"
#include "platform/machine/short_string.h"

namespace install {
namespace {

constexpr std::array<const char*, 12> kPackageFiles = {
    "NUTRIX3.EXE", "NUTRIX.HLP", "MEAL.IDX",   "MEAL.AUX",    "ORDERING.FRM", "NOTICE.DOC",
    "MEAL.DAT",    "MEAL.RES",   "LOOKUP.EXE", "REFRAME.EXE", "RESPACK.EXE",  "GUIDES3.DOC",
};
constexpr std::array<const char*, 6> kGroup1 = {"NUTRIX3.EXE", "NUTRIX.HLP",   "MEAL.IDX",
                                                "MEAL.AUX",    "ORDERING.FRM", "NOTICE.DOC"};
constexpr std::array<const char*, 6> kGroup2 = {"NUTRIX.HLP", "MEAL.DAT",    "MEAL.RES",
                                                "LOOKUP.EXE", "REFRAME.EXE", "RESPACK.EXE"};
constexpr std::int32_t kHardDiskRoom = 800000;
constexpr std::int32_t kGroupRoom = 300000;
constexpr std::int32_t kManualRoomOnLargeDisk = 160000;

pc::ShortString<79> PathIn(std::string_view target, const char* name) {
  pc::ShortString<79> path = target;
  path.Append(name);
  return path;
}

void ClearStatusWindow() {
  UseStatusWindow();
  pc::SetTextAttr(7);
  pc::ClearWindow();
}

// One floppy-plan copy. `copied` keeps the copier's sticky meaning for the group test;
// `missing` remembers any file of the plan that was skipped or failed, so that the plan never
// reports a complete installation without it.
void CopyNoting(std::string_view path, bool& copied, bool& missing) {
  bool was_copied = copied;
  bool skipped = false;
  CopyFile(path, copied, skipped);
  if (skipped || (was_copied && !copied)) missing = true;
}

}  // namespace

void InstallPlainToHardDisk(std::string_view target, bool& aborted) {
  pc::ShortString<255> t = console::UpperCased(target);
  SpaceResult room = FreeSpaceTest(t, kHardDiskRoom);
  bool copied = true;
  bool skipped = false;
  if (room != SpaceEnough) {
    aborted = true;
    return;
  }
  if (!KeepUserRecords(t)) {
    aborted = true;
    return;
  }
  aborted = false;
  for (std::size_t i = 0; i < kPackageFiles.size(); ++i) {
    if (i > 0) pc::EndLine();
    CopyFile(PathIn(t, kPackageFiles[i]), copied, skipped);
    if (!copied) {
      State.Incomplete = true;
      if (!AskContinueAfterCopyError()) break;
      copied = true;
    }
  }
  if (!copied) aborted = true;
}

void InstallPlainToFloppies(std::string_view target, bool& aborted) {
  pc::ShortString<255> t = target;
  ClearStatusWindow();
  aborted = false;
  State.Incomplete = true;  // cleared only at the very end
  bool large = IsLargeDisk(t);
  bool copied = true;
  bool missing = false;

  if (WaitForWorkingDisk(t, kGroupRoom, 1)) {
    aborted = true;
    return;
  }
  ClearStatusWindow();
  for (std::size_t i = 0; i < kGroup1.size(); ++i) {
    if (i > 0) pc::EndLine();
    CopyNoting(PathIn(t, kGroup1[i]), copied, missing);
  }
  if (!copied) {
    aborted = true;
    return;
  }
  pc::SetTextAttr(7);
  pc::ClearWindow();

  if (WaitForWorkingDisk(t, kGroupRoom, 2)) {
    aborted = true;
    return;
  }
  ClearStatusWindow();
  if (!KeepUserRecords(t)) {
    aborted = true;
    return;
  }
  for (const char* name : kGroup2) {
    if (large && std::string_view(name) == "NUTRIX.HLP") continue;  // already on disk 1
    pc::EndLine();
    CopyNoting(PathIn(t, name), copied, missing);
  }
  if (!copied) {
    aborted = true;
    return;
  }
  pc::SetTextAttr(7);
  pc::ClearWindow();

  if (WaitForWorkingDisk(t, large ? kManualRoomOnLargeDisk : kGroupRoom, 3)) {
    aborted = true;
    return;
  }
  ClearStatusWindow();
  pc::EndLine();
  CopyNoting(PathIn(t, "GUIDES3.DOC"), copied, missing);
  if (!missing) State.Incomplete = false;
}

}  // namespace install
