// LOOKUP.EXE stand-in: the package's lookup-table builder. Run in the package directory, it
// reads MEAL.DAT and writes MEAL.LKP, one line per food (record number, user flag, name) in name
// order, and says so in one line on the machine's console. Exit status 0, or 1 when MEAL.DAT
// cannot be read or MEAL.LKP cannot be written. The table is written under a temporary name and
// renamed over MEAL.LKP when whole, so a full disk leaves no partial table taking its room.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fooddb/food_file.h"
#include "fooddb/food_record.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/holders.h"
#include "platform/dos/program.h"

namespace {

constexpr const char* kLookupName = "MEAL.LKP";
constexpr const char* kTemporaryName = "MEAL.LK$";

struct Line {
  std::string name;
  std::uint16_t number;
  std::uint8_t user;
  std::uint32_t position;  // in the database
};

// The database's foods; the text to show when it cannot be read, or empty.
std::string_view ReadDatabase(std::vector<Line>* lines) {
  pc::FileHolder database;
  if (pc::OpenFileReadOnly(fooddb::kDatabaseName, fooddb::kFoodRecordBytes, database.Receive()) !=
      pc::kDiskOk)
    return "LOOKUP: MEAL.DAT not found";
  constexpr std::uint32_t kBlock = 64;
  std::vector<fooddb::FoodRecord> block(kBlock);
  for (;;) {
    std::uint32_t got = 0;
    if (fooddb::ReadFoodRecords(database.get(), block.data(), kBlock, &got) != pc::kDiskOk)
      return "LOOKUP: cannot read MEAL.DAT";
    for (std::uint32_t i = 0; i < got; ++i)
      lines->push_back({std::string(fooddb::FoodName(block[i])), fooddb::RecordNumber(block[i]),
                        fooddb::UserCreated(block[i]), static_cast<std::uint32_t>(lines->size())});
    if (got < kBlock) return {};
  }
}

bool WriteLookupTable(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& l : lines)
    text += std::to_string(l.number) + ' ' + std::to_string(l.user) + ' ' + l.name + "\r\n";
  pc::FileHolder table;
  bool written = pc::CreateFile(kTemporaryName, 1, table.Receive()) == pc::kDiskOk &&
                 pc::WriteRecords(table.get(), text.data(), static_cast<std::uint32_t>(text.size()),
                                  nullptr) == pc::kDiskOk;
  // Record writes are buffered: a full disk may show only when the file is closed.
  written = table.Close() == pc::kDiskOk && written &&
            pc::RenameFile(kTemporaryName, kLookupName) == pc::kDiskOk;
  if (!written) pc::EraseFile(kTemporaryName);
  return written;
}

int Run() {
  std::vector<Line> lines;
  std::string_view unread = ReadDatabase(&lines);
  if (!unread.empty()) {
    pc::WriteText(unread);
    pc::EndLine();
    return 1;
  }
  // Foods of one name in database order; a plain sort with the position as the tie-break is
  // smaller code than a stable one, which the program's disk has no room for.
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return a.name != b.name ? a.name < b.name : a.position < b.position;
  });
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
