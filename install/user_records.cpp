// Collecting and appending user-created food records.
#include "install/user_records.h"

#include <optional>
#include <string>
#include <vector>

#include "console/utilities.h"
#include "fooddb/food_file.h"
#include "install/outcome.h"
#include "install/paths.h"
#include "install/prompts.h"
#include "install/screen_layout.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/heap.h"
#include "platform/dos/holders.h"
#include "platform/machine/short_string.h"

namespace install {
namespace {

// The smallest buffer the copier can work with; the kept records must leave room for it.
constexpr std::uint32_t kCopierMinimumBytes = 2046;

pc::ShortString<79> DatabaseName(std::string_view directory) {
  return PathIn(directory, "Meal.DAT");
}

// The search cannot go on: the plan stops, before anything is replaced.
StepResult Abort(InstallRun& run) {
  run.state.Aborted = true;
  return StepResult::kAborted;
}

// Keeping the records ran out of memory: say so and stop.
StepResult ReportNoRoomForRecords(InstallRun& run) {
  run.prompts.NoMemoryForRecords();
  return Abort(run);
}

StepResult ReportDiskFileError(InstallRun& run) {
  run.prompts.DiskFileError();
  return Abort(run);
}

bool AppendNode(InstallState& state, const fooddb::FoodRecord& record) {
  if (state.UserRecordCount == 0xFFFF || !state.UserRecords.Append(record)) return false;
  ++state.UserRecordCount;
  return true;
}

// Records kept by an earlier installation that was cut off: those not found in the database
// again are kept too, after the ones that are, so the old order holds. Returns false when
// memory runs out.
bool MergeKeptRecords(InstallState& state, std::string_view directory) {
  pc::FileHolder file;
  if (pc::OpenFileReadOnly(PathIn(directory, kKeptRecordsName), fooddb::kFoodRecordBytes,
                           file.Receive()) != pc::kDiskOk)
    return true;
  // Each record of the database accounts for one kept record at most.
  std::uint32_t in_database = state.UserRecordCount;
  std::vector<bool> matched(in_database, false);
  bool ok = true;
  fooddb::FoodRecord record;
  std::uint32_t got = 0;
  while (ok && pc::ReadRecords(file.get(), record.bytes.data(), 1, &got) == pc::kDiskOk &&
         got == 1) {
    bool found = false;
    std::uint32_t i = 0;
    for (auto kept = state.UserRecords.begin(); kept != state.UserRecords.end() && i < in_database;
         ++kept, ++i) {
      if (!matched[i] && fooddb::SameFoodExceptNumber(*kept, record)) {
        matched[i] = true;
        found = true;
        break;
      }
    }
    if (!found) ok = AppendNode(state, record);
  }
  return ok;
}

// Writes the kept records to MEAL.KPT, whole or not at all (a new file renamed over the old).
// A copy that cannot be written (a full disk) leaves the records in memory alone, which is all
// an installation without the copy has: it goes on, and only a cut before they are back would
// lose them.
void WriteKeptRecords(const InstallState& state, std::string_view directory) {
  pc::ShortString<79> temporary = PathIn(directory, "MEAL.KP$");
  pc::FileHolder file;
  bool ok = pc::CreateFile(temporary, fooddb::kFoodRecordBytes, file.Receive()) == pc::kDiskOk;
  for (auto kept = state.UserRecords.begin(); kept != state.UserRecords.end() && ok; ++kept)
    ok = pc::WriteRecords(file.get(), kept->bytes.data(), 1, nullptr) == pc::kDiskOk;
  // The records on the disk before the name that says they are whole, and the name before the
  // old database is touched: a power cut at any point leaves the foods in one of the two.
  ok = file.Close() == pc::kDiskOk && ok && pc::CommitDisks() == pc::kDiskOk;
  if (!ok || pc::RenameFile(temporary, PathIn(directory, kKeptRecordsName)) != pc::kDiskOk) {
    pc::EraseFile(temporary);
    return;
  }
  // A failing barrier here is a failing disk: the installation goes on with the records in
  // memory, as on a disk without room for the copy.
  pc::CommitDisks();
}

bool CopierStillHasRoom() {
  return static_cast<bool>(pc::HeapBlock(pc::AllocateBlock(kCopierMinimumBytes)));
}

// Opens the new database for adding at its end; false (and the installation incomplete) when
// it cannot be, and the records stay in MEAL.KPT (when it could be written).
bool OpenDatabaseAtEnd(InstallRun& run, std::string_view directory, pc::FileHolder& file) {
  InstallState& state = run.state;
  pc::ShortString<79> name = DatabaseName(directory);
  for (;;) {
    pc::DiskResult opened = pc::OpenFile(name, fooddb::kFoodRecordBytes, file.Receive());
    if (opened == pc::kDiskOk) break;
    if (state.HardDisk) {
      state.Incomplete = true;
      NoteDiskFailure(state, name, opened);
      run.prompts.DiskFileError();
      return false;
    }
    // On floppies the database is on the second working disk, usually no longer in the drive.
    if (!run.prompts.SecondDiskInserted(directory)) {
      state.Incomplete = true;
      return false;
    }
  }
  std::int32_t records = 0;
  if (pc::FileSize(file.get(), &records) != pc::kDiskOk ||
      pc::Seek(file.get(), records) != pc::kDiskOk) {
    state.Incomplete = true;
    run.prompts.DiskFileError();
    return false;
  }
  return true;
}

}  // namespace

bool HasFoodDatabase(std::string_view directory) {
  // A copy of kept records alone (the database went with a cut-off copy) counts too: its
  // records still have to go back.
  return console::FileExists(PathIn(directory, "MEAL.DAT")) ||
         console::FileExists(PathIn(directory, kKeptRecordsName));
}

StepResult CollectUserRecords(InstallRun& run, std::string_view directory) {
  InstallState& state = run.state;
  run.prompts.Show("", "", " MEAL.DAT is already installed. Searching for custom records ...");
  // The list starts empty (an installer searches once; a list from an earlier search goes).
  state.UserRecords.Clear();
  pc::FileHolder file;
  bool summary = true;
  if (pc::OpenFile(DatabaseName(directory), fooddb::kFoodRecordBytes, file.Receive()) !=
      pc::kDiskOk) {
    if (console::FileExists(PathIn(directory, "MEAL.DAT"))) return ReportDiskFileError(run);
    // No database, only the kept records of a cut-off installation.
  }
  // The records come in blocks straight from the file; what a short last block leaves out is
  // checked as a read of one more record would be.
  std::optional<fooddb::FoodRecordBlocks> records;
  if (file.is_open()) records.emplace(file.get());
  while (file.is_open()) {
    // Only records with UserCreated 1 can be kept: the others are passed over in the block.
    const fooddb::FoodRecord* record = records->NextWithUserCreated(1);
    bool at_end = true;
    if (record == nullptr && records->Result() == pc::kDiskOk &&
        (pc::AtEndOfFile(file.get(), &at_end) != pc::kDiskOk || at_end))
      break;
    if (record == nullptr) {
      std::int32_t pos = 0;
      std::int32_t size = 0;
      bool partial_last = pc::FilePos(file.get(), &pos) == pc::kDiskOk &&
                          pc::FileSize(file.get(), &size) == pc::kDiskOk && pos >= size;
      if (partial_last) {
        // A last record shorter than a whole one ends the search quietly.
        summary = false;
        break;
      }
      // Any other read error: the old database cannot be trusted to be read again later, and
      // records not read now would be lost with it.
      file.Close();
      return ReportDiskFileError(run);
    }
    if (!IsKeptRecord(*record)) continue;
    if (!AppendNode(state, *record)) {
      file.Close();
      return ReportNoRoomForRecords(run);
    }
  }
  file.Close();
  if (!MergeKeptRecords(state, directory) || (state.UserRecordCount > 0 && !CopierStillHasRoom()))
    return ReportNoRoomForRecords(run);
  if (state.UserRecordCount > 0) WriteKeptRecords(state, directory);
  if (summary) {
    if (state.UserRecordCount > 0) {
      std::string text =
          " " + std::to_string(state.UserRecordCount) + " user-created records saved";
      run.prompts.Show("", "", text);
    } else {
      run.prompts.Show("", "", " No user-created records were found");
    }
    pc::Delay(1200);
  }
  return StepResult::kDone;
}

void AppendUserRecords(InstallRun& run, std::string_view directory) {
  InstallState& state = run.state;
  pc::SetTextAttr(7);
  pc::ClearWindow();
  pc::FileHolder file;
  if (!OpenDatabaseAtEnd(run, directory, file)) return;
  run.prompts.Show("", "", " Saving user-created food records...");
  UseStatusWindow();
  pc::SetTextAttr(7);
  pc::ClearWindow();
  pc::DiskResult failure = pc::kDiskOk;
  for (fooddb::FoodRecord& record : state.UserRecords) {
    std::int32_t pos = 0;
    pc::FilePos(file.get(), &pos);
    fooddb::SetRecordNumber(record, static_cast<std::uint16_t>(pos & 0xFFFF));
    pc::WriteText("Adding:     ");
    pc::WriteText(fooddb::FoodName(record));
    pc::EndLine();
    pc::Delay(250);
    failure = pc::WriteRecords(file.get(), record.bytes.data(), 1, nullptr);
    if (failure != pc::kDiskOk) break;
  }
  // Record writes are buffered: a full disk may only show when the file is closed, or at the
  // barrier that puts the foods on the disk before their kept copy goes.
  pc::DiskResult closed = file.Close();
  if (failure == pc::kDiskOk) failure = closed;
  if (failure == pc::kDiskOk) failure = pc::CommitDisks();
  if (failure != pc::kDiskOk) {
    // MEAL.KPT stays: a later installation adds back what is missing.
    state.Incomplete = true;
    NoteDiskFailure(state, DatabaseName(directory), failure);
    run.prompts.DiskFileError();
    return;
  }
  ForgetKeptRecords(directory);
}

StepResult KeepUserRecords(InstallRun& run, std::string_view target) {
  run.state.OldDatabaseFound = HasFoodDatabase(target);
  if (!run.state.OldDatabaseFound) return StepResult::kDone;
  return CollectUserRecords(run, target);
}

void ForgetKeptRecords(std::string_view directory) {
  pc::EraseFile(PathIn(directory, kKeptRecordsName));
}

}  // namespace install
