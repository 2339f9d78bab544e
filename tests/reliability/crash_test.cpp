// Installations cut off at once, as by a power cut, at a sample of points over an earlier
// installation with user records: right after the cut every record is in the new database, in
// the untouched old one or in the installer's kept copy (MEAL.KPT); and the next installation
// leaves each of them in MEAL.DAT exactly once, in the old order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fooddb/food_record.h"
#include "install/kept_records.h"
#include "tests/support/run_machine.h"

namespace crash_test {
namespace {

using testing_support::ReadFile;

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::MachineRun;
using testing_support::TempDir;

std::vector<fooddb::FoodRecord> Records(const std::string& bytes) {
  std::vector<fooddb::FoodRecord> out;
  for (std::size_t off = 0; off + fooddb::kFoodRecordBytes <= bytes.size();
       off += fooddb::kFoodRecordBytes) {
    fooddb::FoodRecord r;
    std::copy_n(bytes.data() + off, fooddb::kFoodRecordBytes,
                reinterpret_cast<char*>(r.bytes.data()));
    out.push_back(r);
  }
  return out;
}

std::vector<fooddb::FoodRecord> UserFoods(const std::string& database) {
  std::vector<fooddb::FoodRecord> out;
  for (const auto& r : Records(database))
    if (install::IsKeptRecord(r)) out.push_back(r);
  return out;
}

bool Holds(const std::string& file_bytes, const fooddb::FoodRecord& wanted) {
  for (const auto& r : Records(file_bytes))
    if (fooddb::SameFoodExceptNumber(r, wanted)) return true;
  return false;
}

// Answers every prompt of a re-installation onto the hard disk: the dialogue, then Y to each
// overwrite question (an Esc between them is passed over there) and any key at a notice.
std::string Keys() {
  std::string keys = "Enter y Enter";
  for (int i = 0; i < 30; ++i) keys += " Y Esc";
  return keys + "\n";
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pristine_ = fs::path(temp_.Path()) / "pristine";
    std::string command = BinPath("kalorix-sample") + " " + pristine_.string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    kept_ = UserFoods(ReadFile(pristine_ / "hd" / "DIET" / "MEAL.DAT"));
    ASSERT_EQ(kept_.size(), 3u);
  }

  MachineRun Install(const fs::path& root, const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--drive", "A=" + (root / "dist").string() + ":1.44M", "--drive",
                             "C=" + (root / "hd").string(), "--cd", "A:\\", "A:\\INSTALL.EXE"});
    return testing_support::RunMachine(args, Keys());
  }

  // What went wrong after a cut at `fault`, or nothing.
  std::string CutAndRecover(const std::string& fault) {
    fs::path root = fs::path(temp_.Path()) / "work";
    fs::remove_all(root);
    fs::copy(pristine_, root, fs::copy_options::recursive);
    fs::path diet = root / "hd" / "DIET";
    std::string old_db = ReadFile(diet / "MEAL.DAT");
    MachineRun cut = Install(root, {"--fail", fault});
    std::string problems;
    if (cut.status != 128 + 9 && cut.status != 0)
      problems += "  the cut run ended with " + std::to_string(cut.status) + "\n";
    // Right after the cut.
    if (ReadFile(diet / "MEAL.DAT") != old_db) {
      std::string now = ReadFile(diet / "MEAL.DAT");
      std::string kept_copy = ReadFile(diet / "MEAL.KPT");
      for (const auto& k : kept_)
        if (!Holds(now, k) && !Holds(kept_copy, k))
          problems += "  after the cut \"" + std::string(fooddb::FoodName(k)) + "\" is nowhere\n";
    }
    // The next installation puts each back exactly once, in order.
    MachineRun next = Install(root, {});
    if (next.status != 0)
      problems += "  the next run ended with " + std::to_string(next.status) + "\n";
    std::vector<fooddb::FoodRecord> after = UserFoods(ReadFile(diet / "MEAL.DAT"));
    bool same = after.size() == kept_.size();
    for (std::size_t i = 0; same && i < after.size(); ++i)
      same = fooddb::SameFoodExceptNumber(after[i], kept_[i]);
    if (!same)
      problems +=
          "  after the next run MEAL.DAT holds " + std::to_string(after.size()) + " user foods\n";
    if (fs::exists(diet / "MEAL.KPT")) problems += "  MEAL.KPT is still there after the next run\n";
    return problems;
  }

  TempDir temp_;
  fs::path pristine_;
  std::vector<fooddb::FoodRecord> kept_;
};

TEST_F(CrashTest, ACutAtAnyPointLosesNoUserFood) {
  // How many points of each kind a whole installation passes.
  fs::path root = fs::path(temp_.Path()) / "count";
  fs::copy(pristine_, root, fs::copy_options::recursive);
  fs::path report = fs::path(temp_.Path()) / "report";
  MachineRun counted = Install(root, {"--fault-report", report.string()});
  ASSERT_EQ(counted.status, 0);
  std::istringstream lines(ReadFile(report));
  std::string kind;
  std::vector<std::string> faults;
  while (lines >> kind) {
    std::string count;
    lines >> count;
    if (kind == "written") {
      lines >> count;  // "written DRIVE BYTES"
      continue;
    }
    if (kind != "write" && kind != "create" && kind != "open" && kind != "run") continue;
    long n = std::stol(count);
    // An even sample of the points, the first and the last among them.
    long samples = std::min<long>(n, kind == "write" ? 24 : 8);
    for (long s = 0; s < samples; ++s) {
      long point = samples == 1 ? 1 : 1 + s * (n - 1) / (samples - 1);
      faults.push_back(kind + ":" + std::to_string(point) + "!");
    }
  }
  ASSERT_GE(faults.size(), 20u) << ReadFile(report);
  std::string failures;
  for (const std::string& fault : faults) {
    std::string found = CutAndRecover(fault);
    if (!found.empty()) failures += "--fail " + fault + ":\n" + found;
  }
  std::printf("[ crash    ] %zu cut points over a whole re-installation\n", faults.size());
  EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace crash_test
