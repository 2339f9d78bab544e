// LOOKUP.EXE stand-in: the package's lookup-table builder. Run in the package directory, it
// reads MEAL.DAT and writes MEAL.LKP, one line per food (record number, user flag, name) in name
// order, and prints one line. Exit status 0, or 1 when MEAL.DAT cannot be read.
#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fooddb/food_record.h"

namespace {

// The directory entry whose name matches `wanted` regardless of case, or `wanted` itself.
std::string FindName(const std::string& wanted) {
  std::string found = wanted;
  if (DIR* dir = opendir(".")) {
    while (dirent* e = readdir(dir)) {
      if (strcasecmp(e->d_name, wanted.c_str()) == 0) {
        found = e->d_name;
        break;
      }
    }
    closedir(dir);
  }
  return found;
}

}  // namespace

int main() {
  std::ifstream in(FindName("MEAL.DAT"), std::ios::binary);
  if (!in) {
    std::puts("LOOKUP: MEAL.DAT not found");
    return 1;
  }
  struct Line {
    std::string name;
    std::uint16_t number;
    std::uint8_t user;
  };
  std::vector<Line> lines;
  fooddb::FoodRecord record;
  while (in.read(reinterpret_cast<char*>(record.bytes.data()), fooddb::kFoodRecordBytes)) {
    lines.push_back({std::string(fooddb::FoodName(record)), fooddb::RecordNumber(record),
                     fooddb::UserCreated(record)});
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.name < b.name; });
  std::ofstream out(FindName("MEAL.LKP"), std::ios::binary | std::ios::trunc);
  for (const Line& l : lines) out << l.number << ' ' << int(l.user) << ' ' << l.name << "\r\n";
  out.close();
  if (!out) {
    std::puts("LOOKUP: cannot write MEAL.LKP");
    return 1;
  }
  std::printf("LOOKUP: %zu foods in the lookup table\r\n", lines.size());
  return 0;
}
