// LOOKUP.EXE stand-in: the package's lookup-table builder. Run in the package directory, it
// reads MEAL.DAT and writes MEAL.LKP, one line per food (record number, user flag, name) in name
// order, and says so in one line on the machine's console. Exit status 0, or 1 when MEAL.DAT
// cannot be read or MEAL.LKP cannot be written. The table is written under a temporary name and
// renamed over MEAL.LKP when whole, so a full disk leaves no partial table taking its room.
#include <array>
#include <cstdlib>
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
  std::array<fooddb::FoodRecord, kBlock> block;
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

// A place in the table's order.
struct Entry {
  const Line* line;
};

// Name order; foods of one name in database order.
int CompareEntries(const void* a, const void* b) {
  const Line& x = *static_cast<const Entry*>(a)->line;
  const Line& y = *static_cast<const Entry*>(b)->line;
  if (int by_name = x.name.compare(y.name); by_name != 0) return by_name;
  return x.position < y.position ? -1 : 1;
}

bool WriteLookupTable(const std::vector<Line>& lines) {
  // The C library's sort: the program's disk has no room for a sort template's code.
  std::vector<Entry> order;
  for (const Line& l : lines) order.push_back({&l});
  std::qsort(order.data(), order.size(), sizeof(Entry), CompareEntries);
  std::string text;
  for (Entry e : order)
    text += std::to_string(e.line->number) + ' ' + std::to_string(e.line->user) + ' ' +
            e.line->name + "\r\n";
  pc::FileHolder table;
  bool written = pc::CreateFile(kTemporaryName, 1, table.Receive()) == pc::kDiskOk &&
                 pc::WriteRecords(table.get(), text.data(), static_cast<std::uint32_t>(text.size()),
                                  nullptr) == pc::kDiskOk;
  // Record writes are buffered: a full disk may show only when the file is closed.
  written = table.Close() == pc::kDiskOk && written && pc::CommitDisks() == pc::kDiskOk &&
            pc::RenameFile(kTemporaryName, kLookupName) == pc::kDiskOk;
  if (!written) pc::EraseFile(kTemporaryName);
  // On the disk before the installer that started this shows its outcome.
  return written && pc::CommitDisks() == pc::kDiskOk;
}

int Run() {
  std::vector<Line> lines;
  std::string_view unread = ReadDatabase(&lines);
  if (!unread.empty()) {
    pc::WriteText(unread);
    pc::EndLine();
    return 1;
  }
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
