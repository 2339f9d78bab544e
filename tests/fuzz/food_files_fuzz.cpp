// Fuzz target: a random MEAL.DAT through the installer's record scan and respack's conversion,
// in process on a drive in a temporary directory. The scan keeps only records flagged 1 (and
// never more than there are); a finished conversion leaves one matching entry per record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fooddb/food_record.h"
#include "install/install_state.h"
#include "install/screen_prompts.h"
#include "install/user_records.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/heap.h"
#include "platform/machine/machine.h"
#include "respack/respack.h"
#include "screen/screen.h"
#include "tests/support/files.h"

namespace {

using testing_support::ReadFile;

// One directory for every input of the run; it goes when the run ends.
const std::string& Dir() {
  static const testing_support::TempDir kDir;
  if (kDir.Path().empty()) std::abort();
  return kDir.Path();
}

class NoCount final : public respack::RecordCountView {
 public:
  void Show(std::uint16_t count) override { (void)count; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = Dir();
  pc::UseLocalMachine(pc::kColourMode);
  pc::Machine()->headless = 1;  // delays take no time
  pc::ResetConsoleState();
  screen::ResetToolkit();
  screen::Toolkit.ScreenPtr = pc::ColourDisplayMemory();
  pc::SetLocalWaitHandler([](pc::WaitKind) {
    pc::PushKey(*pc::Machine(), pc::KeyStroke{13, 0x1C});
  });
  std::string error;
  if (!pc::ConfigureDrives({"C=" + dir}, "C:\\", &error)) std::abort();
  pc::EraseFile("MEAL.RES");  // whatever letter case an earlier run gave it
  pc::EraseFile("MEAL.KPT");  // the records an earlier search kept
  std::string database(reinterpret_cast<const char*>(data), size);
  std::ofstream(dir + "/MEAL.DAT", std::ios::binary | std::ios::trunc) << database;

  std::size_t flagged = 0;
  std::size_t records = size / fooddb::kFoodRecordBytes;
  for (std::size_t r = 0; r < records; ++r)
    if (data[r * fooddb::kFoodRecordBytes + fooddb::kUserCreatedOffset] == 1) ++flagged;

  pc::SetHeapLimitBytes(pc::kInstallerHeapBytes);
  install::ScreenPrompts prompts;
  install::InstallRun run(prompts);
  bool failed = install::CollectUserRecords(run, "C:\\") != install::StepResult::kDone;
  std::size_t kept = 0;
  for (const fooddb::FoodRecord& record : run.state.UserRecords) {
    if (!install::IsKeptRecord(record)) std::abort();
    ++kept;
  }
  if (kept > flagged || kept != run.state.UserRecordCount) std::abort();
  if (!failed && kept < flagged) {
    // Only whale blubber records are passed over.
    std::size_t whales = 0;
    for (std::size_t r = 0; r < records; ++r) {
      fooddb::FoodRecord rec;
      for (std::size_t b = 0; b < fooddb::kFoodRecordBytes; ++b)
        rec.bytes[b] = data[r * fooddb::kFoodRecordBytes + b];
      if (fooddb::UserCreated(rec) == 1 && !install::IsKeptRecord(rec)) ++whales;
    }
    if (kept + whales != flagged) std::abort();
  }
  pc::SetHeapLimitBytes(0);

  NoCount no_count;
  respack::Outcome outcome = respack::MakeResourceFile(no_count);
  if (outcome == respack::Outcome::kDone) {
    std::string host;
    if (pc::ResolveHostPath("MEAL.RES", &host) != pc::kDiskOk) std::abort();
    std::string res = ReadFile(host);
    std::size_t entries = records > 65535 ? 65535 : records;
    if (res.size() != entries * fooddb::kResourceEntryBytes &&
        res.size() != records * fooddb::kResourceEntryBytes)
      std::abort();
    for (std::size_t r = 0; r * fooddb::kResourceEntryBytes < res.size(); ++r) {
      fooddb::FoodRecord rec;
      for (std::size_t b = 0; b < fooddb::kFoodRecordBytes; ++b)
        rec.bytes[b] = data[r * fooddb::kFoodRecordBytes + b];
      auto entry = fooddb::EncodeEntry(fooddb::EntryFor(rec));
      for (std::size_t b = 0; b < fooddb::kResourceEntryBytes; ++b)
        if (static_cast<std::uint8_t>(res[r * fooddb::kResourceEntryBytes + b]) != entry[b])
          std::abort();
    }
  }
  pc::SetLocalWaitHandler(nullptr);
  return 0;
}
