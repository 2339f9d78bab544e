// LOOKUP.EXE stand-in: the package's lookup-table builder. Run in the package directory, it
// reads MEAL.DAT and writes MEAL.LKP, one line per food (record number, user flag, name) in name
// order, and says so in one line on the machine's console. Exit status 0, or 1 when MEAL.DAT
// cannot be read or MEAL.LKP cannot be written.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fooddb/food_file.h"
#include "fooddb/food_record.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/program.h"

namespace {

constexpr const char* kLookupName = "MEAL.LKP";

// Closes the file on every way out of a scope.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { Close(); }
  pc::DiskFile* Get() { return &file_; }
  pc::DiskResult Close() { return file_.slot < 0 ? pc::kDiskOk : pc::CloseFile(&file_); }

 private:
  pc::DiskFile file_;
};

struct Line {
  std::string name;
  std::uint16_t number;
  std::uint8_t user;
};

// The database's foods; the text to show when it cannot be read, or empty.
std::string_view ReadDatabase(std::vector<Line>* lines) {
  OpenFile database;
  if (pc::OpenFileReadOnly(fooddb::kDatabaseName, fooddb::kFoodRecordBytes, database.Get()) !=
      pc::kDiskOk)
    return "LOOKUP: MEAL.DAT not found";
  constexpr std::uint32_t kBlock = 64;
  std::vector<fooddb::FoodRecord> block(kBlock);
  for (;;) {
    std::uint32_t got = 0;
    if (fooddb::ReadFoodRecords(*database.Get(), block.data(), kBlock, &got) != pc::kDiskOk)
      return "LOOKUP: cannot read MEAL.DAT";
    for (std::uint32_t i = 0; i < got; ++i)
      lines->push_back({std::string(fooddb::FoodName(block[i])), fooddb::RecordNumber(block[i]),
                        fooddb::UserCreated(block[i])});
    if (got < kBlock) return {};
  }
}

bool WriteLookupTable(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& l : lines)
    text += std::to_string(l.number) + ' ' + std::to_string(l.user) + ' ' + l.name + "\r\n";
  OpenFile table;
  if (pc::CreateFile(kLookupName, 1, table.Get()) != pc::kDiskOk) return false;
  bool written = pc::WriteRecords(*table.Get(), text.data(),
                                  static_cast<std::uint32_t>(text.size()), nullptr) == pc::kDiskOk;
  return table.Close() == pc::kDiskOk && written;
}

int Run() {
  std::vector<Line> lines;
  std::string_view unread = ReadDatabase(&lines);
  if (!unread.empty()) {
    pc::WriteText(unread);
    pc::EndLine();
    return 1;
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.name < b.name; });
  if (!WriteLookupTable(lines)) {
    pc::WriteText("LOOKUP: cannot write MEAL.LKP");
    pc::EndLine();
    return 1;
  }
  pc::WriteText("LOOKUP: " + std::to_string(lines.size()) + " foods in the lookup table");
  pc::EndLine();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  pc::EndProgram(Run());
}
