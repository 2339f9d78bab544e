// The two archive-distribution plans: the documents are copied, the four self-extracting
// archives run in the status window with the target as their parameter text.
#include "install/archive_plans.h"

#include <cstdint>
#include <string>

#include "install/copier.h"
#include "install/install_state.h"
#include "install/media.h"
#include "install/screen_layout.h"
#include "install/user_records.h"
#include "launch/window_launch.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/machine/short_string.h"

namespace install {

// Failed steps of the run's plan; the installation is complete only when it stays 0.
std::uint16_t ArchiveErrorBits = 0;

namespace {

// Hard-disk plan: room before each archive.
constexpr std::int32_t kHardMainRoom = 730000;  // with the two documents
constexpr std::int32_t kHardHelpRoom = 24000;
constexpr std::int32_t kHardUtilRoom = 300000;
constexpr std::int32_t kHardManualRoom = 158000;
// Floppy plan.
constexpr std::int32_t kFloppyMainRoom = 300000;
constexpr std::int32_t kFloppyHelpRoom = 25000;
constexpr std::int32_t kFloppyUtilRoom = 300000;
constexpr std::int32_t kFloppyManualRoomLarge = 160000;
constexpr std::int32_t kFloppyManualRoom = 300000;

// The result words every run of a plan shares.
struct RunWords {
  std::uint16_t status1 = 0;
  std::uint16_t status2 = 0;
};

pc::ShortString<79> PathIn(std::string_view dir, const char* name) {
  pc::ShortString<79> path = dir;
  path.Append(name);
  return path;
}

// Runs one archive in the status window with the target as its parameter text.
std::uint16_t RunArchive(std::string_view program, std::string_view target, RunWords& words) {
  return launch::RunInWindow(program, target, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom,
                             7, words.status1, words.status2);
}

// One document copy. `copied` keeps the copier's sticky meaning for bit 1; `missing`
// remembers a document that was skipped at the disk prompt or failed, so that the plan never
// reports a complete installation without it.
void CopyDocument(std::string_view path, bool& copied, bool& missing) {
  bool was_copied = copied;
  bool skipped = false;
  CopyFile(path, copied, skipped);
  if (skipped || (was_copied && !copied)) missing = true;
}

void CopyDocuments(std::string_view target, bool& copied, bool& missing) {
  CopyDocument(PathIn(target, "NOTICE.DOC"), copied, missing);
  pc::EndLine();
  CopyDocument(PathIn(target, "PREPARE.DOC"), copied, missing);
  pc::EndLine();
  if (!copied) ArchiveErrorBits = 1;
}

// What the target's MEAL.DAT is before an archive may replace it: its size and date.
struct FileIdentity {
  bool exists = false;
  std::int64_t size = 0;
  std::uint32_t time = 0;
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
std::uint16_t RunDatabaseArchive(std::string_view program, std::string_view target,
                                 RunWords& words) {
  pc::ShortString<79> database = PathIn(target, "MEAL.DAT");
  FileIdentity before = IdentityOf(database);
  std::uint16_t result = RunArchive(program, target, words);
  FileIdentity after = IdentityOf(database);
  if (after.exists != before.exists || after.size != before.size || after.time != before.time)
    State.DatabaseTouched = true;
  return result;
}

void ClearStatusWindow() {
  UseStatusWindow();
  pc::SetTextAttr(7);
  pc::ClearWindow();
}

// Floppy plan, before each step: the working disk, then a clean status window. True when the
// user left with Esc.
bool NextWorkingDisk(std::string_view target, std::int32_t room, int disk) {
  if (WaitForWorkingDisk(target, room, disk)) return true;
  ClearMessage();
  ClearStatusWindow();
  return false;
}

void EndStep() {
  pc::SetTextAttr(7);
  pc::ClearWindow();
}

}  // namespace

void InstallArchiveToHardDisk(std::string_view target, bool& aborted) {
  pc::ShortString<255> t = target;
  if (!CheckHardDiskRoom(t, kHardMainRoom, 1)) {
    aborted = true;
    return;
  }
  bool copied = true;
  bool missing = false;
  aborted = false;
  State.Incomplete = true;
  if (!KeepUserRecords(t)) {
    aborted = true;
    return;
  }
  CopyDocuments(t, copied, missing);

  // Started by bare name: from the current directory, where the distribution was found.
  RunWords words;
  if (RunArchive("KLXMAIN.EXE", t, words) != 0) ArchiveErrorBits |= 2;
  if (!CheckHardDiskRoom(t, kHardHelpRoom, 4)) {
    aborted = true;
    return;
  }
  if (RunArchive("KLXHLP.EXE", t, words) != 0) ArchiveErrorBits |= 4;
  if (!CheckHardDiskRoom(t, kHardUtilRoom, 2)) {
    aborted = true;
    return;
  }
  if (RunDatabaseArchive("KLXUTIL.EXE", t, words) != 0) ArchiveErrorBits |= 8;
  if (!CheckHardDiskRoom(t, kHardManualRoom, 3)) {
    aborted = true;
    return;
  }
  if (RunArchive("KLXMAN.EXE", t, words) != 0) ArchiveErrorBits |= 16;
  if (ArchiveErrorBits == 0 && !missing) State.Incomplete = false;
}

void InstallArchiveToFloppies(std::string_view target, bool& aborted) {
  pc::ShortString<255> t = target;
  ClearStatusWindow();
  aborted = false;
  State.Incomplete = true;
  bool copied = true;
  bool missing = false;
  bool large = IsLargeDisk(t);
  RunWords words;
  // The floppy plan starts the archives from the source directory.
  auto from_source = [](const char* name) { return PathIn(State.SourceDir, name); };

  if (NextWorkingDisk(t, kFloppyMainRoom, 1)) {
    aborted = true;
    return;
  }
  ShowMessage("", "", " Installing KLXMAIN.EXE...");
  CopyDocuments(t, copied, missing);
  if (RunArchive(from_source("KLXMAIN.EXE"), t, words) != 0) ArchiveErrorBits |= 2;
  EndStep();

  if (NextWorkingDisk(t, kFloppyHelpRoom, 4)) {
    aborted = true;
    return;
  }
  ShowMessage("", "", " Installing KLXHLP.EXE...");
  if (RunArchive(from_source("KLXHLP.EXE"), t, words) != 0) ArchiveErrorBits |= 4;
  EndStep();

  if (NextWorkingDisk(t, kFloppyUtilRoom, 2)) {
    aborted = true;
    return;
  }
  if (!KeepUserRecords(t)) {
    aborted = true;
    return;
  }
  ShowMessage("", "", " Installing KLXUTIL.EXE...");
  std::uint16_t last = RunDatabaseArchive(from_source("KLXUTIL.EXE"), t, words);
  if (last != 0) ArchiveErrorBits |= 8;
  EndStep();

  if (!large) {
    // The help file again, for the disk that holds the database.
    if (NextWorkingDisk(t, kFloppyHelpRoom, 4)) {
      aborted = true;
      return;
    }
    ShowMessage("", "", " Installing KLXHLP.EXE...");
    last = RunArchive(from_source("KLXHLP.EXE"), t, words);
    EndStep();
  }
  if (last != 0) ArchiveErrorBits |= 16;

  if (NextWorkingDisk(t, large ? kFloppyManualRoomLarge : kFloppyManualRoom, 3)) {
    aborted = true;
    return;
  }
  ShowMessage("", "", " Installing KLXMAN.EXE...");
  if (RunArchive(from_source("KLXMAN.EXE"), t, words) != 0) ArchiveErrorBits |= 32;
  if (ArchiveErrorBits == 0 && !missing) State.Incomplete = false;
}

}  // namespace install
