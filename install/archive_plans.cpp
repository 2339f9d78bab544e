// The two archive-distribution plans: the documents are copied, the four self-extracting
// archives run in the status window with the target as their parameter text, each plan's
// steps read from a table by one loop.
#include "install/archive_plans.h"

#include <cstdint>
#include <span>
#include <string>

#include "install/copier.h"
#include "install/media.h"
#include "install/paths.h"
#include "install/prompts.h"
#include "install/screen_layout.h"
#include "install/user_records.h"
#include "launch/window_launch.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/machine/short_string.h"

namespace install {
namespace {

// One archive of a plan, with what comes before it.
struct ArchiveStep {
  int disk;                         // the working disk whose room is checked, by its marker
  std::int32_t room;                // free bytes needed first
  std::int32_t room_on_large_disk;  // the same on a large floppy disk
  const char* archive;
  std::uint16_t error_bit;  // set in ArchiveErrorBits when the run fails
  bool keeps_records;       // the old database is searched first
  bool copies_documents;    // the two documents are copied first
  bool holds_database;      // the archive that writes MEAL.DAT
  // Run on small floppy disks only; on a large one the bit records the step before's result.
  bool small_disks_only;
};

constexpr ArchiveStep kHardDiskSteps[] = {
    {1, 730000, 730000, "KLXMAIN.EXE", 2, true, true, false, false},  // room for the documents too
    {4, 24000, 24000, "KLXHLP.EXE", 4, false, false, false, false},
    {2, 300000, 300000, "KLXUTIL.EXE", 8, false, false, true, false},
    {3, 158000, 158000, "KLXMAN.EXE", 16, false, false, false, false},
};

constexpr ArchiveStep kFloppySteps[] = {
    {1, 300000, 300000, "KLXMAIN.EXE", 2, false, true, false, false},
    {4, 25000, 25000, "KLXHLP.EXE", 4, false, false, false, false},
    {2, 300000, 300000, "KLXUTIL.EXE", 8, true, false, true, false},
    // The help file again, for the disk that holds the database.
    {4, 25000, 25000, "KLXHLP.EXE", 16, false, false, false, true},
    {3, 300000, 160000, "KLXMAN.EXE", 32, false, false, false, false},
};

constexpr const char* kDocuments[] = {"NOTICE.DOC", "PREPARE.DOC"};

// Runs one archive in the status window with the target as its parameter text; 0 when it was
// started and ended with 0.
std::uint16_t RunArchive(std::string_view program, std::string_view target) {
  return launch::RunInWindow(program, target, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom,
                             7)
      .result;
}

// What the target's MEAL.DAT is before an archive may replace it: its size and date.
struct FileIdentity {
  bool exists = false;
  std::int64_t size = 0;
  std::uint32_t time = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const pc::ShortString<79>& path) {
  FileIdentity id;
  pc::SearchRec rec;
  if (pc::FindFirst(path, 0, &rec) == pc::kDiskOk) {
    id.exists = true;
    id.size = rec.size;
    id.time = rec.time;
  }
  return id;
}

// Runs the archive that holds MEAL.DAT. When it leaves the old database as it was (it could
// not be started, or failed before that file), the kept records are still in it and must not
// be appended a second time.
std::uint16_t RunDatabaseArchive(InstallRun& run, std::string_view program,
                                 std::string_view target) {
  pc::ShortString<79> database = PathIn(target, "MEAL.DAT");
  FileIdentity before = IdentityOf(database);
  std::uint16_t result = RunArchive(program, target);
  if (IdentityOf(database) != before) run.state.DatabaseTouched = true;
  return result;
}

// The documents; a failed copy sets bit 1, and one that is missing at the end keeps the
// installation incomplete.
StepResult CopyDocuments(InstallRun& run, std::string_view target, CopyTally& tally) {
  for (const char* name : kDocuments) {
    CopyResult copy = CopyFile(run, PathIn(target, name));
    if (copy.outcome == CopyOutcome::kQuit) return StepResult::kQuit;
    tally.Note(copy);
    pc::EndLine();
  }
  if (!tally.group_ok) run.state.ArchiveErrorBits = 1;
  return StepResult::kDone;
}

void ClearStatusWindow() {
  UseStatusWindow();
  pc::SetTextAttr(7);
  pc::ClearWindow();
}

// Before a step: on floppies its working disk and then a clean status window, on a hard disk
// the room it needs.
StepResult MakeRoom(InstallRun& run, std::string_view target, const ArchiveStep& step,
                    bool floppies, bool large) {
  std::int32_t room = large ? step.room_on_large_disk : step.room;
  if (!floppies) return CheckHardDiskRoom(run, target, room, step.disk);
  if (WaitForWorkingDisk(run, target, room, step.disk) != StepResult::kDone)
    return StepResult::kAborted;
  run.prompts.Clear();
  ClearStatusWindow();
  return StepResult::kDone;
}

// The plan's steps in order. On floppies each step first waits for its working disk and
// announces itself, the archives come from the source directory, and the status window is
// cleared after each but the last; on a hard disk a step needs room, and the archives are
// started by bare name: from the current directory, where the distribution was found.
StepResult RunSteps(InstallRun& run, std::string_view target, std::span<const ArchiveStep> steps,
                    bool floppies, bool large) {
  InstallState& state = run.state;
  CopyTally documents;
  std::uint16_t last = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const ArchiveStep& step = steps[i];
    if (step.small_disks_only && large) {
      if (last != 0) state.ArchiveErrorBits |= step.error_bit;
      continue;
    }
    if (MakeRoom(run, target, step, floppies, large) != StepResult::kDone)
      return StepResult::kAborted;
    if (step.keeps_records && KeepUserRecords(run, target) != StepResult::kDone)
      return StepResult::kAborted;
    if (floppies) run.prompts.Show("", "", std::string(" Installing ") + step.archive + "...");
    if (step.copies_documents && CopyDocuments(run, target, documents) == StepResult::kQuit)
      return StepResult::kQuit;
    pc::ShortString<79> program =
        floppies ? PathIn(state.SourceDir, step.archive) : pc::ShortString<79>(step.archive);
    last = step.holds_database ? RunDatabaseArchive(run, program, target)
                               : RunArchive(program, target);
    if (last != 0) state.ArchiveErrorBits |= step.error_bit;
    if (floppies && i + 1 < steps.size()) {
      pc::SetTextAttr(7);
      pc::ClearWindow();
    }
  }
  if (state.ArchiveErrorBits == 0 && !documents.missing) state.Incomplete = false;
  return StepResult::kDone;
}

}  // namespace

StepResult InstallArchiveToHardDisk(InstallRun& run, std::string_view target) {
  pc::ShortString<255> t = target;
  run.state.Incomplete = true;
  return RunSteps(run, t, kHardDiskSteps, false, false);
}

StepResult InstallArchiveToFloppies(InstallRun& run, std::string_view target) {
  pc::ShortString<255> t = target;
  ClearStatusWindow();
  run.state.Incomplete = true;
  bool large = IsLargeDisk(t);
  return RunSteps(run, t, kFloppySteps, true, large);
}

}  // namespace install
