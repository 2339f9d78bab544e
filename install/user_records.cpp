// Collecting and appending user-created food records.
#include "install/user_records.h"

#include <new>
#include <string>
#include <vector>

#include "console/utilities.h"
#include "install/install_state.h"
#include "install/prompt_keys.h"
#include "install/screen_layout.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/heap.h"
#include "platform/machine/short_string.h"

namespace install {
namespace {

UserRecordNode* g_first = nullptr;
UserRecordNode* g_last = nullptr;

// The smallest buffer the copier can work with; the kept records must leave room for it.
constexpr std::uint32_t kCopierMinimumBytes = 2046;

pc::ShortString<255> DatabaseName(std::string_view directory) {
  pc::ShortString<79> name = directory;
  name.Append("Meal.DAT");
  return name;
}

// Keeping the records ran out of memory: say so and stop, before anything is replaced.
void ReportNoRoomForRecords(bool& failed) {
  ShowMessage("", " Not enough memory to keep the user-created food records",
              " INSTALL is aborted. Press any key... ");
  pc::WaitKeyAvailable();
  State.Aborted = true;
  failed = true;
}

pc::ShortString<255> InDirectory(std::string_view directory, const char* name) {
  pc::ShortString<79> path = directory;
  path.Append(name);
  return path;
}

bool AppendNode(const fooddb::FoodRecord& record) {
  void* block =
      State.UserRecordCount == 0xFFFF ? nullptr : pc::AllocateBlock(sizeof(UserRecordNode));
  if (block == nullptr) return false;
  auto* node = new (block) UserRecordNode{record, nullptr};
  if (g_last == nullptr) {
    g_first = node;
  } else {
    g_last->next = node;
  }
  g_last = node;
  ++State.UserRecordCount;
  return true;
}

// Records kept by an earlier installation that was cut off: those not found in the database
// again are kept too, after the ones that are, so the old order holds. Returns false when
// memory runs out.
bool MergeKeptRecords(std::string_view directory) {
  pc::DiskFile file;
  if (pc::OpenFileReadOnly(InDirectory(directory, kKeptRecordsName), fooddb::kFoodRecordBytes,
                           &file) != pc::kDiskOk)
    return true;
  // Each record of the database accounts for one kept record at most.
  std::uint32_t in_database = State.UserRecordCount;
  std::vector<bool> matched(in_database, false);
  bool ok = true;
  fooddb::FoodRecord record;
  std::uint32_t got = 0;
  while (ok && pc::ReadRecords(file, record.bytes.data(), 1, &got) == pc::kDiskOk && got == 1) {
    bool found = false;
    std::uint32_t i = 0;
    for (UserRecordNode* node = g_first; node != nullptr && i < in_database;
         node = node->next, ++i) {
      if (!matched[i] && fooddb::SameFoodExceptNumber(node->record, record)) {
        matched[i] = true;
        found = true;
        break;
      }
    }
    if (!found) ok = AppendNode(record);
  }
  pc::CloseFile(&file);
  return ok;
}

// Writes the kept records to MEAL.KPT, whole or not at all (a new file renamed over the old).
// False when that is impossible: a disk with no room for them would have none to add them back
// to MEAL.DAT either, so the plan stops while the old database still holds them.
bool WriteKeptRecords(std::string_view directory) {
  pc::ShortString<255> temporary = InDirectory(directory, "MEAL.KP$");
  pc::DiskFile file;
  if (pc::CreateFile(temporary, fooddb::kFoodRecordBytes, &file) != pc::kDiskOk) return false;
  bool ok = true;
  for (UserRecordNode* node = g_first; node != nullptr && ok; node = node->next)
    ok = pc::WriteRecords(file, node->record.bytes.data(), 1, nullptr) == pc::kDiskOk;
  ok = pc::CloseFile(&file) == pc::kDiskOk && ok;
  if (ok && pc::RenameFile(temporary, InDirectory(directory, kKeptRecordsName)) == pc::kDiskOk)
    return true;
  pc::EraseFile(temporary);
  return false;
}

bool CopierStillHasRoom() {
  void* probe = pc::AllocateBlock(kCopierMinimumBytes);
  pc::ReleaseBlock(probe);
  return probe != nullptr;
}

}  // namespace

const UserRecordNode* UserRecordList() { return g_first; }

bool HasFoodDatabase(std::string_view directory) {
  // A copy of kept records alone (the database went with a cut-off copy) counts too: its
  // records still have to go back.
  return console::FileExists(InDirectory(directory, "MEAL.DAT")) ||
         console::FileExists(InDirectory(directory, kKeptRecordsName));
}

void CollectUserRecords(std::string_view directory, bool& failed) {
  failed = false;
  ShowMessage("", "", " MEAL.DAT is already installed. Searching for custom records ...");
  // The list starts empty (an installer searches once; a list from an earlier search goes).
  while (g_first != nullptr) {
    UserRecordNode* next = g_first->next;
    pc::ReleaseBlock(g_first);
    g_first = next;
  }
  g_last = nullptr;
  pc::DiskFile file;
  bool summary = true;
  if (pc::OpenFile(DatabaseName(directory), fooddb::kFoodRecordBytes, &file) != pc::kDiskOk) {
    if (console::FileExists(InDirectory(directory, "MEAL.DAT"))) {
      ShowDiskFileError();
      State.Aborted = true;
      failed = true;
      return;
    }
    file = pc::DiskFile{};  // no database, only the kept records of a cut-off installation
  }
  for (; file.slot >= 0;) {
    bool at_end = true;
    if (pc::AtEndOfFile(file, &at_end) != pc::kDiskOk || at_end) break;
    fooddb::FoodRecord record;
    if (pc::ReadRecords(file, record.bytes.data(), 1, nullptr) != pc::kDiskOk) {
      std::int32_t pos = 0;
      std::int32_t size = 0;
      bool partial_last = pc::FilePos(file, &pos) == pc::kDiskOk &&
                          pc::FileSize(file, &size) == pc::kDiskOk && pos >= size;
      if (partial_last) {
        // A last record shorter than a whole one ends the search quietly.
        summary = false;
        break;
      }
      // Any other read error: the old database cannot be trusted to be read again later, and
      // records not read now would be lost with it.
      ShowDiskFileError();
      State.Aborted = true;
      failed = true;
      pc::CloseFile(&file);
      return;
    }
    if (fooddb::UserCreated(record) != 1 || fooddb::FoodNameIs(record, "whale blubber")) continue;
    if (!AppendNode(record)) {
      pc::CloseFile(&file);
      ReportNoRoomForRecords(failed);
      return;
    }
  }
  pc::CloseFile(&file);
  if (!MergeKeptRecords(directory) || (State.UserRecordCount > 0 && !CopierStillHasRoom())) {
    ReportNoRoomForRecords(failed);
    return;
  }
  if (State.UserRecordCount > 0 && !WriteKeptRecords(directory)) {
    ShowDiskFileError();
    State.Aborted = true;
    failed = true;
    return;
  }
  if (summary) {
    if (State.UserRecordCount > 0) {
      std::string text =
          " " + std::to_string(State.UserRecordCount) + " user-created records saved";
      ShowMessage("", "", text);
    } else {
      ShowMessage("", "", " No user-created records were found");
    }
    pc::Delay(1200);
  }
}

void AppendUserRecords(std::string_view directory) {
  pc::SetTextAttr(7);
  pc::ClearWindow();
  pc::DiskFile file;
  pc::ShortString<255> name = DatabaseName(directory);
  // Whenever the records cannot go back now they stay in MEAL.KPT, and the installation is
  // not complete without them.
  while (pc::OpenFile(name, fooddb::kFoodRecordBytes, &file) != pc::kDiskOk) {
    if (State.HardDisk) {
      State.Incomplete = true;
      ShowDiskFileError();
      return;
    }
    // On floppies the database is on the second working disk, usually no longer in the drive.
    pc::ShortString<255> prompt = " Insert the second disk in ";
    prompt.Append(pc::ShortString<79>(directory));
    prompt.Append(" and press <ENTER>");
    ShowMessage("", "", prompt);
    if (ReadKeyAmong({kEnter, kEsc}) == kEsc) {
      State.Incomplete = true;
      return;
    }
  }
  std::int32_t records = 0;
  if (pc::FileSize(file, &records) != pc::kDiskOk || pc::Seek(file, records) != pc::kDiskOk) {
    State.Incomplete = true;
    ShowDiskFileError();
    pc::CloseFile(&file);
    return;
  }
  ShowMessage("", "", " Saving user-created food records...");
  UseStatusWindow();
  pc::SetTextAttr(7);
  pc::ClearWindow();
  bool write_failed = false;
  for (UserRecordNode* node = g_first; node != nullptr; node = node->next) {
    std::int32_t pos = 0;
    pc::FilePos(file, &pos);
    fooddb::SetRecordNumber(node->record, static_cast<std::uint16_t>(pos & 0xFFFF));
    pc::WriteText("Adding:     ");
    pc::WriteText(fooddb::FoodName(node->record));
    pc::EndLine();
    pc::Delay(250);
    if (pc::WriteRecords(file, node->record.bytes.data(), 1, nullptr) != pc::kDiskOk) {
      write_failed = true;
      break;
    }
  }
  // Record writes are buffered: a full disk may only show when the file is closed.
  if (pc::CloseFile(&file) != pc::kDiskOk) write_failed = true;
  if (write_failed) {
    // MEAL.KPT stays: a later installation adds back what is missing.
    State.Incomplete = true;
    ShowDiskFileError();
    return;
  }
  ForgetKeptRecords(directory);
}

bool KeepUserRecords(std::string_view target) {
  bool failed = false;
  State.OldDatabaseFound = HasFoodDatabase(target);
  if (State.OldDatabaseFound) CollectUserRecords(target, failed);
  return !failed;
}

void ForgetKeptRecords(std::string_view directory) {
  pc::EraseFile(InDirectory(directory, kKeptRecordsName));
}

}  // namespace install
