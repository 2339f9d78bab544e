// The installer test fixture.
#include "tests/install/install_fixture.h"

#include <cstring>
#include <fstream>

namespace install_test {

// Puts a sample machine in the test's temporary directory, runs the installer on it with scripted
// keys, and reads the result back from two sides: the database files on the disks and the screen
// snapshots in the run's transcript. The paths all hang off root_, so it has to be set before
// anything else here is used. A test with several cases may delete the "sm" directory and call
// this again to start each one from a new machine.
void InstallTest::SetUp() {
  root_ = temp_.Path();
  std::string command =
      testing_support::BinPath("kalorix-sample") + " " + (root_ / "sm").string() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << "kalorix-sample failed";
}

testing_support::MachineRun InstallTest::Run(const std::string& keys, const MachineSetup& setup) {
  std::vector<std::string> args = {"--drive", "A=" + Dist().string() + ":1.44M"};
  if (!setup.floppy_format.empty()) {
    std::string disks;
    // Three disks become one drive option, their paths joined by commas: a comma goes before each
    // path but the first.
    for (int i = 1; i <= setup.floppy_disks; ++i) disks += (i > 1 ? "," : "") + Floppy(i).string();
    args.insert(args.end(), {"--drive", "B=" + disks + ":" + setup.floppy_format});
  }
  std::string c = "C=" + HardDisk().string();
  if (!setup.hard_disk_free.empty()) c += ":" + setup.hard_disk_free;
  args.insert(args.end(), {"--drive", c, "--cd", "A:\\"});
  if (!setup.heap.empty()) args.insert(args.end(), {"--heap", setup.heap});
  if (setup.mono) args.push_back("--mono");
  // The caller's options come after the drives and before the program. A test that gives its own
  // B: drive here leaves floppy_format empty.
  args.insert(args.end(), setup.options.begin(), setup.options.end());
  args.push_back("A:\\INSTALL.EXE");
  return testing_support::RunMachine(args, keys);
}

std::vector<fooddb::FoodRecord> InstallTest::ReadDatabase(const fs::path& file) const {
  std::vector<fooddb::FoodRecord> records;
  std::ifstream in(file, std::ios::binary);
  fooddb::FoodRecord r;
  // Only whole records count: a short tail fails the read and is dropped, and a file that cannot
  // be opened gives an empty list.
  while (in.read(reinterpret_cast<char*>(r.bytes.data()), fooddb::kFoodRecordBytes))
    records.push_back(r);
  return records;
}

std::vector<fooddb::FoodRecord> InstallTest::WriteFullSecondDisk() const {
  std::vector<fooddb::FoodRecord> old;
  for (int i = 0; i < 20; ++i)
    old.push_back(Record("package food " + std::to_string(i), 0, static_cast<std::uint16_t>(i)));
  // Numbers run on from the package foods, 20 to 119. The seed i varies the filler bytes from food
  // to food.
  for (int i = 0; i < 100; ++i)
    old.push_back(Record("my food " + std::to_string(i), 1, static_cast<std::uint16_t>(20 + i), i));
  WriteDatabase(Floppy(2) / "MEAL.DAT", old);
  return old;
}

void InstallTest::WriteDatabase(const fs::path& file,
                                const std::vector<fooddb::FoodRecord>& records) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& r : records)
    out.write(reinterpret_cast<const char*>(r.bytes.data()), fooddb::kFoodRecordBytes);
}

fooddb::FoodRecord Record(const std::string& name, std::uint8_t user_created, std::uint16_t number,
                          int seed) {
  fooddb::FoodRecord r;
  // The filler goes in first, since the name, flag and number then overwrite their parts of it.
  // With seed 1, byte 10 is 310 + 7 = 317, stored as 61.
  for (std::size_t i = 0; i < r.bytes.size(); ++i)
    r.bytes[i] = static_cast<std::uint8_t>(i * 31 + seed * 7);
  r.bytes[0] = static_cast<std::uint8_t>(name.size());
  std::memcpy(r.bytes.data() + 1, name.data(), name.size());
  r.bytes[fooddb::kUserCreatedOffset] = user_created;
  fooddb::SetRecordNumber(r, number);
  return r;
}

std::string Row(const nlohmann::json& screen, int row) {
  return screen["text"][row - 1].get<std::string>();
}

std::string At(const nlohmann::json& screen, int column, int row, std::size_t count) {
  // SnapshotText takes the row first and an inclusive last column: 26 cells from column 10 end at
  // 35.
  return testing_support::SnapshotText(screen, row, column, column + static_cast<int>(count) - 1);
}

int AttrAt(const nlohmann::json& screen, int column, int row) {
  return testing_support::SnapshotAttr(screen, column, row);
}

nlohmann::json FirstScreenWith(const testing_support::MachineRun& run, const std::string& text) {
  for (const auto& s : run.Screens()) {
    for (const auto& row : s["text"]) {
      // Each row is searched alone, so text that runs over two rows is not found.
      if (row.get<std::string>().find(text) != std::string::npos) return s;
    }
  }
  return nullptr;
}

bool AnyScreenWith(const testing_support::MachineRun& run, const std::string& text) {
  return !FirstScreenWith(run, text).is_null();
}

nlohmann::json LastKeyScreen(const testing_support::MachineRun& run) {
  nlohmann::json last;
  for (const auto& s : run.Screens()) {
    // Screens with another reason, such as "typed ahead", are passed over; with no match the
    // result is null json.
    if (s["why"] == "key" || s["why"] == "wait") last = s;
  }
  return last;
}

std::string Dump(const testing_support::MachineRun& run) {
  std::string out = "exit status " + std::to_string(run.status) + "\n" + run.stderr_text;
  for (const auto& e : run.transcript) {
    if (e["event"] != "screen") {
      out += e.dump() + "\n";
      continue;
    }
    out += "--- screen " + e["seq"].dump() + " " + e["program"].get<std::string>() + " " +
           e["why"].get<std::string>() + "\n";
    // Rows 5 to 17 only; the bars make blanks at the row ends visible.
    for (int r = 5; r <= 17; ++r) out += "|" + e["text"][r - 1].get<std::string>() + "|\n";
  }
  return out;
}

}  // namespace install_test
