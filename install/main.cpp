// install: the installer's driver. Asks for the source and the target, prepares the target,
// installs the package and reports whether the installation is complete. Always ends with 0,
// in one place, whichever way the run ended (F10 included); the machine is told which.
#include <string>

#include "console/utilities.h"
#include "install/dialogue.h"
#include "install/dispatch.h"
#include "install/install_state.h"
#include "install/outcome.h"
#include "install/screen_layout.h"
#include "install/screen_prompts.h"
#include "install/target.h"
#include "launch/window_launch.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/heap.h"
#include "platform/dos/program.h"
#include "screen/screen.h"

namespace install {
namespace {

// What the dialogue came to: a target ready to install into, or the end of the run.
struct DialogueEnd {
  bool ready = true;
  RunEnd end = RunEnd::kIncomplete;  // when not ready
};

// The end of a run whose target question ended it, the cause noted.
DialogueEnd EndedAtTargetQuestion(InstallState& state, TargetAnswer answer) {
  if (answer == TargetAnswer::kNoSecondFloppy) {
    NoteIncomplete(state, {WhyIncomplete::kNoDrive, 'B'});
  } else if (answer == TargetAnswer::kNotADrive) {
    NoteIncomplete(state, {WhyIncomplete::kNotADrive});
  } else {
    return {false, RunEnd::kLeftWithEsc};
  }
  return {false, RunEnd::kIncomplete};
}

// Until the target is ready: the hard-drive question and target prepared, asked again after
// each invalid path. Ends the run when the user left, at a question or at "Unable to create
// directory", or the answer left nothing to install onto (the target is then empty).
DialogueEnd AskUntilTargetReady(InstallRun& run) {
  InstallState& state = run.state;
  for (;;) {
    TargetAnswer answer = AskInstallTarget(state);
    state.TargetPath = console::UpperCased(state.TargetPath);
    ClearMessage();
    if (state.TargetPath.empty()) return EndedAtTargetQuestion(state, answer);
    TargetResult prepared = PrepareTarget(run);
    if (prepared == TargetResult::kReady) return {};
    if (prepared == TargetResult::kLeft) return {false, RunEnd::kLeftWithEsc};
    console::Beep();
    ShowMessage("", "", "Invalid path name");
    pc::SetTextAttr(7);
    pc::ClearWindow();
  }
}

// Told before its key is read: a run cut off there has its outcome.
void ShowOutcome(const InstallState& state) {
  TellOutcome(state, state.Incomplete ? RunEnd::kIncomplete : RunEnd::kComplete);
  pc::SetTextAttr(7);
  if (state.Incomplete) {
    pc::WriteText("Installation is incomplete. ");
    pc::EndLine();
    pc::WriteText("Kalorix may not run without missing file(s). ");
    pc::EndLine();
    pc::WriteText("Press any key to continue");
  } else {
    pc::WriteText("Installation is complete. Press any key");
  }
  pc::ReadKey();
}

// The run up to its end, told to the machine.
RunEnd RunInstaller(InstallRun& run) {
  InstallState& state = run.state;
  state.UserRecordCount = 0;
  pc::SetHeapErrorHandler(console::HeapErrorNil);
  state.OldDatabaseFound = false;
  std::string cwd;
  pc::CurrentDir(0, &cwd);
  state.SourceDir = cwd;
  state.Incomplete = false;
  pc::SetTextAttr(7);
  pc::ClearWindow();
  screen::InitScreen();
  DrawTitleScreen();
  state.Aborted = AskSourceDir(state) == StepResult::kAborted;
  // Leaving ends the run: the full screen is cleared at its end whichever way it came.
  if (state.Aborted) return TellOutcome(state, RunEnd::kLeftWithEsc);
  DialogueEnd dialogue = AskUntilTargetReady(run);
  if (!dialogue.ready) return TellOutcome(state, dialogue.end);

  StepResult installed = InstallPackage(run, state.TargetPath);
  if (installed == StepResult::kQuit) return TellOutcome(state, RunEnd::kLeftWithF10);
  state.Aborted = installed == StepResult::kAborted;
  if (state.Aborted) state.Incomplete = true;
  pc::SetTextAttr(7);
  UseStatusWindow();
  pc::ClearWindow();
  ClearMessage();
  // What the outcome tells of is on the disk first; a write the host failed late shows here.
  if (pc::DiskResult committed = pc::CommitDisks(); committed != pc::kDiskOk) {
    state.Incomplete = true;
    NoteDiskFailure(state, state.TargetPath, committed);
  }
  ShowOutcome(state);
  return state.Incomplete ? RunEnd::kIncomplete : RunEnd::kComplete;
}

}  // namespace
}  // namespace install

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  // The launchers' end-of-program clean-ups come first, so they run on every way out; their
  // swap areas live as long as the program.
  static launch::SwapAreas swap_areas;
  launch::RegisterCleanups(swap_areas);
  pc::LimitHeap(pc::kInstallerHeapBytes);
  install::ScreenPrompts prompts;
  install::InstallRun run(prompts);
  install::RunEnd ended = install::RunInstaller(run);
  pc::SetConsoleWindow(1, 1, 80, 25);
  pc::SetTextAttr(7);
  pc::ClearWindow();
  // F10 came at a disk prompt, which had hidden the cursor.
  if (ended == install::RunEnd::kLeftWithF10) console::CursorOn();
  pc::EndProgram(0);
}
