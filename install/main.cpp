// install: the installer's driver. Asks for the source and the target, prepares the target,
// installs the package and reports whether the installation is complete. Always ends with 0.
#include <string>

#include "console/utilities.h"
#include "install/dialogue.h"
#include "install/dispatch.h"
#include "install/install_state.h"
#include "install/screen_layout.h"
#include "install/target.h"
#include "launch/window_launch.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/heap.h"
#include "platform/dos/program.h"
#include "screen/screen.h"

namespace install {
namespace {

void RunInstaller() {
  State.UserRecordCount = 0;
  pc::SetHeapErrorHandler(console::HeapErrorNil);
  State.OldDatabaseFound = false;
  std::string cwd;
  pc::CurrentDir(0, &cwd);
  State.SourceDir = cwd;
  State.Incomplete = false;
  pc::SetTextAttr(7);
  pc::ClearWindow();
  screen::InitScreen();
  DrawTitleScreen();
  bool target_ready = false;
  AskSourceDir(State.Aborted);
  if (State.Aborted) return;

  while (!target_ready) {
    AskInstallTarget(State.TargetPath, State.HardDisk);
    State.TargetPath = console::UpperCased(State.TargetPath);
    ClearMessage();
    if (State.TargetPath.empty()) return;
    target_ready = PrepareTarget(State.TargetPath);
    if (!target_ready) {
      console::Beep();
      ShowMessage("", "", "Invalid path name");
      pc::SetTextAttr(7);
      pc::ClearWindow();
    }
  }

  if (!State.TargetPath.empty()) InstallPackage(State.TargetPath, State.Aborted);
  if (State.Aborted) State.Incomplete = true;
  pc::SetTextAttr(7);
  UseStatusWindow();
  pc::ClearWindow();
  ClearMessage();
  if (State.TargetPath.empty()) return;
  pc::SetTextAttr(7);
  if (State.Incomplete) {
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

}  // namespace
}  // namespace install

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  // The launchers' end-of-program clean-ups come first, so they run on every way out.
  launch::RegisterCleanups();
  pc::LimitHeap(pc::kInstallerHeapBytes);
  install::RunInstaller();
  pc::SetConsoleWindow(1, 1, 80, 25);
  pc::SetTextAttr(7);
  pc::ClearWindow();
  pc::EndProgram(0);
}
