// End-to-end tests of the installer: a fresh sample machine per test (plain distribution on A:,
// blank floppies, a hard disk with an earlier installation), kalorix-pc headless on it, and
// helpers to look at the transcript and the files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fooddb/food_record.h"
#include "tests/support/run_machine.h"

namespace install_test {

namespace fs = std::filesystem;
using testing_support::ScreenShows;
using testing_support::ScreenText;

struct MachineSetup {
  std::string floppy_format = "360K";  // drive B's format; empty: no drive B
  int floppy_disks = 3;
  std::string hard_disk_free;  // "free=N" budget for C:, empty for the host's
  std::string heap;            // --heap N
  bool mono = false;
  std::vector<std::string> options;  // more runner options, before the program
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs A:\INSTALL.EXE from A:\ with `keys`.
  testing_support::MachineRun Run(const std::string& keys, const MachineSetup& setup = {});

  fs::path Dist() const { return root_ / "sm" / "dist"; }
  fs::path HardDisk() const { return root_ / "sm" / "hd"; }
  fs::path Diet() const { return HardDisk() / "DIET"; }
  fs::path Floppy(int n) const { return root_ / "sm" / ("floppy" + std::to_string(n)); }

  std::vector<fooddb::FoodRecord> ReadDatabase(const fs::path& file) const;
  void WriteDatabase(const fs::path& file, const std::vector<fooddb::FoodRecord>& records) const;
  // Disk 2 of an earlier floppy installation with 20 package foods and 100 of the user's own:
  // after the new files and the kept copy (MEAL.KPT) there is no room to add them all back.
  // The database written, in its order.
  std::vector<fooddb::FoodRecord> WriteFullSecondDisk() const;

  testing_support::TempDir temp_;
  fs::path root_;
};

// A record named `name` with the flag; the other bytes follow `seed`.
fooddb::FoodRecord Record(const std::string& name, std::uint8_t user_created, std::uint16_t number,
                          int seed = 1);

// The screen rows, 1-based, of a snapshot.
std::string Row(const nlohmann::json& screen, int row);
// `count` cells of a row from `column` (both 1-based), as UTF-8.
std::string At(const nlohmann::json& screen, int column, int row, std::size_t count);
// The attribute byte of one cell, 1-based.
int AttrAt(const nlohmann::json& screen, int column, int row);
// The first snapshot whose text holds `text`, or null json.
nlohmann::json FirstScreenWith(const testing_support::MachineRun& run, const std::string& text);
bool AnyScreenWith(const testing_support::MachineRun& run, const std::string& text);
// The snapshot the installer's last key read showed (the outcome), i.e. the last "key" one.
nlohmann::json LastKeyScreen(const testing_support::MachineRun& run);
std::string Dump(const testing_support::MachineRun& run);

}  // namespace install_test
