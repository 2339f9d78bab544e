// Free-space and disk-size checks, working-disk markers, and the disk prompts.
#include "install/media.h"

#include <string>

#include "console/utilities.h"
#include "install/install_state.h"
#include "install/prompt_keys.h"
#include "install/screen_layout.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/program.h"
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
  pc::ShortString<255> name = directory;
  name.Append(WorkingDiskMarker(n));
  return console::FileExists(name);
}

void AskPreparedDisk(bool again, bool& escaped) {
  if (again) {
    UseStatusWindow();
    pc::SetTextAttr(7);
    pc::ClearWindow();
    console::Beep();
    console::Beep();
    console::FlushKeys();
    ShowMessage("", "", "Insufficient disk space or drive error. Check disk");
  } else {
    console::FlushKeys();
    pc::ShortString<255> text = " Insert a prepared disk in ";
    text.Append(State.TargetPath);
    text.Append(" and press <ENTER> ");
    ShowMessage("", "", text);
  }
  escaped = ReadKeyAmong({kEnter, kEsc}) == kEsc;
}

void AskCorrectSourceDisk(bool& abandon) {
  console::CursorOff();
  pc::ShortString<255> line2 = " ";
  line2.Append(console::UpperCased(State.SourceDir));
  line2.Append(" does not contain the correct files ");
  ShowMessage("", line2, " Insert the correct disk and press <ENTER> to continue ");
  console::FlushKeys();
  abandon = ReadKeyAmong({kEnter, kEsc}) != kEnter;
  ClearMessage();
  console::CursorOn();
}

void AskDiskForFile(std::string_view path, bool& skipped) {
  pc::ShortString<79> file = path;
  console::CursorOff();
  std::string dir;
  std::string name;
  std::string ext;
  pc::SplitPath(file, &dir, &name, &ext);
  console::Beep();
  pc::ShortString<255> line2 = " Insert the disk containing ";
  line2.Append(name + ext);
  line2.Append(" and press ENTER  ");
  ShowMessage("", line2, " Or ESC to skip this file or <F10> to exit INSTALL");
  skipped = false;
  std::uint16_t key = ReadKeyAmong({kEnter, kEsc, kF10});
  if (key == kF10) {
    pc::SetConsoleWindow(1, 1, 80, 25);
    pc::SetTextAttr(7);
    pc::ClearWindow();
    console::CursorOn();
    pc::EndProgram(0);
  }
  if (key == kEsc) {
    skipped = true;
    State.Incomplete = true;
  }
  ClearMessage();
  ShowMessage("", "", " Installing files...");
  console::CursorOn();
}

bool AskContinueAfterCopyError() {
  ClearMessage();
  console::FlushKeys();
  ShowMessage("", "", "Disk copy error. Continue?  Y/N");
  char answer = ReadYesNo();
  ClearMessage();
  return answer == 'Y';
}

bool WaitForWorkingDisk(std::string_view target, std::int32_t required, int n) {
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
    if (!problem) return false;
    bool escaped = false;
    AskPreparedDisk(again, escaped);
    again = true;
    if (escaped) return true;
  }
}

bool CheckHardDiskRoom(std::string_view target, std::int32_t required, int n) {
  SpaceResult r = FreeSpaceTest(target, required);
  if (r == SpaceShort) {
    if (HoldsWorkingDisk(n, target)) {
      r = SpaceEnough;  // an earlier installation is overwritten
    } else {
      ShowNoSpaceAndWait();
    }
  }
  return r == SpaceEnough;
}

}  // namespace install
