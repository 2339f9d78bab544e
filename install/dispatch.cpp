// Distribution form, plan choice and the post-install runs.
#include "install/dispatch.h"

#include <string>

#include "console/utilities.h"
#include "install/archive_plans.h"
#include "install/outcome.h"
#include "install/paths.h"
#include "install/plain_plans.h"
#include "install/prompts.h"
#include "install/user_records.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/program.h"
#include "platform/machine/short_string.h"
#include "screen/screen.h"

namespace install {
namespace {

// A directory as change-directory takes it: C:\DIET\ becomes C:\DIET, B:\ becomes B:.
pc::ShortString<255> WithoutTrailingBackslash(std::string_view path) {
  pc::ShortString<255> dir = path;
  if (!dir.empty() && dir[dir.size() - 1] == '\\') dir.Truncate(dir.size() - 1);
  return dir;
}

// Back to the source directory after the runs; its root keeps the backslash (A:\).
void ReturnToSourceDir(std::string_view source) {
  pc::ShortString<255> dir = WithoutTrailingBackslash(source);
  if (!dir.empty() && dir[dir.size() - 1] == ':') dir.Append("\\");
  pc::ChangeDir(dir);
}

// The plan for the distribution form in the current directory.
StepResult RunPlan(InstallRun& run, std::string_view target) {
  for (;;) {
    if (IsArchiveDistribution()) {
      if (console::FileExists(PathIn(run.state.SourceDir, "KLXMAIN.EXE")))
        return InstallArchiveSet(run, target);
      if (run.prompts.CorrectSourceDiskAbandoned(run.state.SourceDir)) {
        NoteIncomplete(run.state, {WhyIncomplete::kMissingFiles, DriveOfPath(run.state.SourceDir)});
        return StepResult::kAborted;
      }
      run.prompts.Show("", "", " Installing files ... ");
      continue;
    }
    if (IsPlainDistribution()) return InstallPlainSet(run, target);
    run.prompts.Show("", " Missing files. INSTALL is aborted", " Press any key... ");
    run.prompts.WaitForKey();
    NoteIncomplete(run.state, {WhyIncomplete::kMissingFiles, DriveOfPath(run.state.SourceDir)});
    return StepResult::kFailed;  // no distribution: no post-install step either
  }
}

// RESPACK.EXE, then LOOKUP.EXE, in the target with the full screen as their console: kDone
// when both ran, kFailed when LOOKUP.EXE could not be started (what RESPACK.EXE did and the
// exit codes are not looked at), kSkipped when the target cannot be entered or LOOKUP.EXE was
// skipped at its disk prompt, kQuit after F10 there.
StepResult RunTableBuilders(InstallRun& run, std::string_view target) {
  if (pc::ChangeDir(WithoutTrailingBackslash(target)) != pc::kDiskOk) return StepResult::kSkipped;
  StepResult result = StepResult::kDone;
  DiskAnswer answer = DiskAnswer::kInserted;
  if (!console::FileExists("LOOKUP.EXE")) answer = run.prompts.DiskForFile("LOOKUP.EXE");
  if (answer == DiskAnswer::kQuit) return StepResult::kQuit;
  if (answer == DiskAnswer::kSkip) {
    run.state.Incomplete = true;
    NoteIncomplete(run.state, {WhyIncomplete::kSkipped, DriveOfPath(target)});
    result = StepResult::kSkipped;
  } else {
    pc::RunProgram("RESPACK.EXE", "");
    if (pc::RunProgram("LOOKUP.EXE", "").error != 0) result = StepResult::kFailed;
    // Keys the builders left unread (RESPACK.EXE only looks for one at its end) are not the
    // user's answer to what the installer asks next: the outcome must wait for a fresh key.
    console::FlushKeys();
  }
  ReturnToSourceDir(run.state.SourceDir);
  return result;
}

}  // namespace

bool IsArchiveDistribution() {
  return console::FileExists("KLXMAIN.EXE") && console::FileExists("KLXUTIL.EXE");
}

bool IsPlainDistribution() {
  return console::FileExists("NUTRIX3.EXE") && console::FileExists("MEAL.DAT") &&
         console::FileExists("NUTRIX.HLP");
}

StepResult InstallArchiveSet(InstallRun& run, std::string_view target) {
  return run.state.HardDisk ? InstallArchiveToHardDisk(run, target)
                            : InstallArchiveToFloppies(run, target);
}

StepResult InstallPlainSet(InstallRun& run, std::string_view target) {
  return run.state.HardDisk ? InstallPlainToHardDisk(run, target)
                            : InstallPlainToFloppies(run, target);
}

StepResult InstallPackage(InstallRun& run, std::string_view target_text) {
  pc::ShortString<255> target = target_text;
  pc::SetTextAttr(7);
  pc::ClearWindow();
  run.prompts.Show("", "", " Installing files...");
  StepResult plan = RunPlan(run, target);
  if (plan == StepResult::kFailed) return StepResult::kAborted;
  if (plan == StepResult::kQuit) return plan;

  // A plan that stopped after it found the user's records still adds them back.
  if (!run.state.OldDatabaseFound || run.state.UserRecordCount == 0) return plan;
  // When the plan never touched the old database its records are still in it.
  if (run.state.DatabaseTouched) {
    AppendUserRecords(run, target);
  } else {
    ForgetKeptRecords(target);
  }
  run.prompts.Show("", "", " Calling LOOKUP.EXE to rebuild the lookup table ... ");
  screen::CopyPage(screen::Toolkit.ScreenPtr, screen::Toolkit.SavedPage);
  pc::SetConsoleWindow(1, 1, 80, 25);
  pc::SetTextAttr(7);
  pc::ClearWindow();
  StepResult builders = RunTableBuilders(run, target);
  if (builders == StepResult::kQuit) return builders;
  screen::CopyPage(screen::Toolkit.SavedPage, screen::Toolkit.ScreenPtr);
  run.prompts.Clear();
  if (builders == StepResult::kFailed) {
    run.prompts.Show("", "", " LOOKUP failed. You must run LOOKUP from the command line");
    run.prompts.WaitForKey();
  }
  return plan;
}

}  // namespace install
