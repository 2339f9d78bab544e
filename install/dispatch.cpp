// Distribution form, plan choice and the post-install runs.
#include "install/dispatch.h"

#include <string>

#include "console/utilities.h"
#include "install/archive_plans.h"
#include "install/install_state.h"
#include "install/media.h"
#include "install/plain_plans.h"
#include "install/screen_layout.h"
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
void ReturnToSourceDir() {
  pc::ShortString<255> dir = WithoutTrailingBackslash(State.SourceDir);
  if (!dir.empty() && dir[dir.size() - 1] == ':') dir.Append("\\");
  pc::ChangeDir(dir);
}

}  // namespace

bool IsArchiveDistribution() {
  return console::FileExists("KLXMAIN.EXE") && console::FileExists("KLXUTIL.EXE");
}

bool IsPlainDistribution() {
  return console::FileExists("NUTRIX3.EXE") && console::FileExists("MEAL.DAT") &&
         console::FileExists("NUTRIX.HLP");
}

void InstallArchiveSet(std::string_view target, bool& aborted) {
  if (State.HardDisk) {
    InstallArchiveToHardDisk(target, aborted);
  } else {
    InstallArchiveToFloppies(target, aborted);
  }
}

void InstallPlainSet(std::string_view target, bool& aborted) {
  if (State.HardDisk) {
    InstallPlainToHardDisk(target, aborted);
  } else {
    InstallPlainToFloppies(target, aborted);
  }
}

void InstallPackage(std::string_view target_text, bool& aborted) {
  pc::ShortString<255> target = target_text;
  pc::SetTextAttr(7);
  pc::ClearWindow();
  ShowMessage("", "", " Installing files...");
  for (;;) {
    if (IsArchiveDistribution()) {
      pc::ShortString<255> main_archive = State.SourceDir;
      main_archive.Append("KLXMAIN.EXE");
      if (console::FileExists(main_archive)) {
        InstallArchiveSet(target, aborted);
        break;
      }
      AskCorrectSourceDisk(aborted);
      if (aborted) break;
      ShowMessage("", "", " Installing files ... ");
      continue;
    }
    if (IsPlainDistribution()) {
      InstallPlainSet(target, aborted);
      break;
    }
    ShowMessage("", " Missing files. INSTALL is aborted", " Press any key... ");
    aborted = true;
    pc::WaitKeyAvailable();
    return;
  }

  if (!State.OldDatabaseFound || State.UserRecordCount == 0) return;
  // When the plan never touched the old database its records are still in it.
  if (State.DatabaseTouched) {
    AppendUserRecords(target);
  } else {
    ForgetKeptRecords(target);
  }
  ShowMessage("", "", " Calling LOOKUP.EXE to rebuild the lookup table ... ");
  screen::CopyPage(screen::Toolkit.ScreenPtr, screen::Toolkit.SavedPage);
  pc::SetConsoleWindow(1, 1, 80, 25);
  pc::SetTextAttr(7);
  pc::ClearWindow();
  bool builder_run_failed = false;
  if (pc::ChangeDir(WithoutTrailingBackslash(target)) == pc::kDiskOk) {
    bool skip = false;
    if (!console::FileExists("LOOKUP.EXE")) AskDiskForFile("LOOKUP.EXE", skip);
    if (!skip) {
      pc::RunProgram("RESPACK.EXE", "");
      pc::RunProgram("LOOKUP.EXE", "");
      builder_run_failed = pc::LastRunError() != 0;
      // Keys the builders left unread (RESPACK.EXE only looks for one at its end) are not the
      // user's answer to what the installer asks next: the outcome must wait for a fresh key.
      console::FlushKeys();
    }
    ReturnToSourceDir();
  }
  screen::CopyPage(screen::Toolkit.SavedPage, screen::Toolkit.ScreenPtr);
  ClearMessage();
  if (builder_run_failed) {
    ShowMessage("", "", " LOOKUP failed. You must run LOOKUP from the command line");
    pc::WaitKeyAvailable();
  }
}

}  // namespace install
