// install: the installer's driver. Asks for the source and the target, prepares the target,
// installs the package and reports whether the installation is complete. Always ends with 0,
// in one place, whichever way the run ended (F10 included).
#include <string>

#include "console/utilities.h"
#include "install/dialogue.h"
#include "install/dispatch.h"
#include "install/install_state.h"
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

// Until the target is ready: the hard-drive question and target prepared, asked again after
// each invalid path. kLeft when the user left, at a question or at "Unable to create directory"
// (the target is then empty).
TargetResult AskUntilTargetReady(InstallRun& run) {
  InstallState& state = run.state;
  for (;;) {
    AskInstallTarget(state);
    state.TargetPath = console::UpperCased(state.TargetPath);
    ClearMessage();
    if (state.TargetPath.empty()) return TargetResult::kLeft;
    TargetResult prepared = PrepareTarget(run);
    if (prepared != TargetResult::kInvalid) return prepared;
    console::Beep();
    ShowMessage("", "", "Invalid path name");
    pc::SetTextAttr(7);
    pc::ClearWindow();
  }
}

void ShowOutcome(const InstallState& state) {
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

// The run up to its end: kQuit after F10, otherwise kDone.
StepResult RunInstaller(InstallRun& run) {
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
  if (state.Aborted || AskUntilTargetReady(run) == TargetResult::kLeft) return StepResult::kDone;

  StepResult installed = InstallPackage(run, state.TargetPath);
  if (installed == StepResult::kQuit) return installed;
  state.Aborted = installed == StepResult::kAborted;
  if (state.Aborted) state.Incomplete = true;
  pc::SetTextAttr(7);
  UseStatusWindow();
  pc::ClearWindow();
  ClearMessage();
  // What the outcome tells of is on the disk first; a write the host failed late shows here.
  if (pc::CommitDisks() != pc::kDiskOk) state.Incomplete = true;
  ShowOutcome(state);
  return StepResult::kDone;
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
  install::StepResult ended = install::RunInstaller(run);
  pc::SetConsoleWindow(1, 1, 80, 25);
  pc::SetTextAttr(7);
  pc::ClearWindow();
  // F10 came at a disk prompt, which had hidden the cursor.
  if (ended == install::StepResult::kQuit) console::CursorOn();
  pc::EndProgram(0);
}
