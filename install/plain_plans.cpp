// The two plain-distribution plans: the package's files in one go onto a hard disk, or in
// three groups onto the working disks, each group read from the tables below by one loop.
#include "install/plain_plans.h"

#include <span>

#include "console/utilities.h"
#include "install/copier.h"
#include "install/media.h"
#include "install/outcome.h"
#include "install/package_files.h"
#include "install/paths.h"
#include "install/prompts.h"
#include "install/screen_layout.h"
#include "install/user_records.h"
#include "platform/dos/console_services.h"
#include "platform/machine/short_string.h"

namespace install {
namespace {

constexpr std::int32_t kHardDiskRoom = 800000;

// One working disk's share of the package.
struct FloppyGroup {
  int disk;                             // the working disk, known by its marker file
  std::int32_t room;                    // free bytes it needs first
  std::int32_t room_on_large_disk;      // the same on a large disk
  bool keeps_records;                   // the old database is searched before its copies
  bool line_before_first;               // the status window's line before the first copy too
  bool stops_on_failure;                // a failed copy of the group stops the plan
  std::string_view on_disk_1_if_large;  // a file a large disk 1 holds already
  std::span<const std::string_view> files;
};

constexpr std::string_view kGroup1[] = {"NUTRIX3.EXE", "NUTRIX.HLP",   "MEAL.IDX",
                                        "MEAL.AUX",    "ORDERING.FRM", "NOTICE.DOC"};
constexpr std::string_view kGroup2[] = {"NUTRIX.HLP", "MEAL.DAT",    "MEAL.RES",
                                        "LOOKUP.EXE", "REFRAME.EXE", "RESPACK.EXE"};
constexpr std::string_view kGroup3[] = {"GUIDES3.DOC"};

constexpr FloppyGroup kFloppyGroups[] = {
    {1, 300000, 300000, false, false, true, "", kGroup1},
    {2, 300000, 300000, true, true, true, "NUTRIX.HLP", kGroup2},
    {3, 300000, 160000, false, true, false, "", kGroup3},
};

void ClearStatusWindow() {
  UseStatusWindow();
  pc::SetTextAttr(7);
  pc::ClearWindow();
}

}  // namespace

StepResult InstallPlainToHardDisk(InstallRun& run, std::string_view target) {
  pc::ShortString<255> t = console::UpperCased(target);
  SpaceCheck room = CheckFreeSpace(t, kHardDiskRoom);
  if (room.result != SpaceEnough) {
    NoteIncomplete(run.state, ReasonOf(room, t, kHardDiskRoom));
    return StepResult::kAborted;
  }
  if (KeepUserRecords(run, t) != StepResult::kDone) return StepResult::kAborted;
  for (std::size_t i = 0; i < kPackageFiles.size(); ++i) {
    if (i > 0) pc::EndLine();
    CopyResult copy = CopyFile(run, PathIn(t, kPackageFiles[i]));
    if (copy.outcome == CopyOutcome::kQuit) return StepResult::kQuit;
    if (copy.outcome == CopyOutcome::kFailed) {
      run.state.Incomplete = true;
      if (!run.prompts.ContinueAfterCopyError()) return StepResult::kAborted;
    }
  }
  return StepResult::kDone;
}

StepResult InstallPlainToFloppies(InstallRun& run, std::string_view target) {
  pc::ShortString<255> t = target;
  ClearStatusWindow();
  run.state.Incomplete = true;  // cleared only at the very end
  bool large = IsLargeDisk(t);
  CopyTally tally;
  for (const FloppyGroup& group : kFloppyGroups) {
    std::int32_t room = large ? group.room_on_large_disk : group.room;
    if (WaitForWorkingDisk(run, t, room, group.disk) != StepResult::kDone)
      return StepResult::kAborted;
    ClearStatusWindow();
    if (group.keeps_records && KeepUserRecords(run, t) != StepResult::kDone)
      return StepResult::kAborted;
    bool first = true;
    for (std::string_view name : group.files) {
      if (large && name == group.on_disk_1_if_large) continue;
      if (!first || group.line_before_first) pc::EndLine();
      first = false;
      CopyResult copy = CopyFile(run, PathIn(t, name));
      if (copy.outcome == CopyOutcome::kQuit) return StepResult::kQuit;
      tally.Note(copy);
    }
    if (!group.stops_on_failure) continue;
    if (!tally.group_ok) return StepResult::kAborted;
    pc::SetTextAttr(7);
    pc::ClearWindow();
  }
  if (!tally.missing) run.state.Incomplete = false;
  return StepResult::kDone;
}

}  // namespace install
