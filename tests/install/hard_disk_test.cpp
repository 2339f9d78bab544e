// Installing the plain distribution onto the hard disk: a fresh target, a re-installation
// that keeps the user's own foods, the room check, skipped and missing files.
#include <sys/stat.h>

#include <fstream>

#include "install/kept_records.h"
#include "install/package_files.h"
#include "tests/install/install_fixture.h"
#include "tests/support/files.h"

namespace install_test {
namespace {

using testing_support::ReadFile;

using testing_support::MachineRun;

using install::kPackageFiles;

std::int64_t ModifiedSeconds(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mtime;
}

TEST_F(InstallTest, AFreshTargetIsMadeAndGetsEveryFileWithItsDate) {
  fs::remove_all(Diet());
  MachineRun run = Run("Enter y Enter Enter");
  ASSERT_EQ(run.status, 0) << Dump(run);
  for (std::string_view file : kPackageFiles) {
    std::string name(file);
    ASSERT_TRUE(fs::exists(Diet() / name)) << name << "\n" << Dump(run);
    EXPECT_EQ(ReadFile(Diet() / name), ReadFile(Dist() / name)) << name;
    // DOS dates keep even seconds; the sample's dates are at noon.
    EXPECT_EQ(ModifiedSeconds(Diet() / name), ModifiedSeconds(Dist() / name)) << name;
  }
  nlohmann::json outcome = LastKeyScreen(run);
  EXPECT_TRUE(ScreenShows(outcome, {{10, 10, "Installation is complete. Press any key "}}));
  EXPECT_TRUE(run.Events("run").empty());  // no earlier database: no table builders
}

TEST_F(InstallTest, AReinstallationKeepsTheUsersFoodsAndRebuildsTheTables) {
  auto old_records = ReadDatabase(Diet() / "MEAL.DAT");
  std::string old_help = ReadFile(Diet() / "NUTRIX.HLP");
  // Eleven overwrite questions (MEAL.DAT is replaced without one): N for the help file. Then
  // a key for RESPACK.EXE's closing wait, and a fresh one for the outcome.
  MachineRun run = Run("Enter y Enter  Y N Y Y Y Y  Y Y Y Y Y  x x");
  ASSERT_EQ(run.status, 0) << Dump(run);
  EXPECT_TRUE(AnyScreenWith(run, " 3 user-created records saved")) << Dump(run);
  EXPECT_TRUE(AnyScreenWith(run, "C:\\DIET\\NUTRIX.HLP exists. Overwrite it?  Y/N N"));
  EXPECT_FALSE(AnyScreenWith(run, "MEAL.DAT exists"));
  EXPECT_EQ(ReadFile(Diet() / "NUTRIX.HLP"), old_help);
  EXPECT_EQ(ReadFile(Diet() / "NUTRIX3.EXE"), ReadFile(Dist() / "NUTRIX3.EXE"));

  // The new database, then the user's foods in their old order with their new numbers.
  std::vector<fooddb::FoodRecord> kept;
  for (const auto& r : old_records) {
    if (install::IsKeptRecord(r)) kept.push_back(r);
  }
  ASSERT_EQ(kept.size(), 3u);
  auto fresh = ReadDatabase(Dist() / "MEAL.DAT");
  auto now = ReadDatabase(Diet() / "MEAL.DAT");
  ASSERT_EQ(now.size(), fresh.size() + 3);
  for (std::size_t i = 0; i < fresh.size(); ++i) ASSERT_EQ(now[i].bytes, fresh[i].bytes) << i;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    fooddb::FoodRecord expected = kept[k];
    fooddb::SetRecordNumber(expected, static_cast<std::uint16_t>(fresh.size() + k));
    EXPECT_EQ(now[fresh.size() + k].bytes, expected.bytes) << fooddb::FoodName(kept[k]);
  }

  // RESPACK.EXE and LOOKUP.EXE ran in the target, in that order; MEAL.RES matches the database.
  auto runs = run.Events("run");
  ASSERT_EQ(runs.size(), 2u) << Dump(run);
  EXPECT_EQ(runs[0]["program"], "RESPACK.EXE");
  EXPECT_EQ(runs[1]["program"], "LOOKUP.EXE");
  for (const auto& r : runs) {
    EXPECT_EQ(r["dir"], "C:\\DIET");
    EXPECT_EQ(r["error"], 0);
  }
  std::string res = ReadFile(Diet() / "MEAL.RES");
  ASSERT_EQ(res.size(), now.size() * 3);
  for (std::size_t i = 0; i < now.size(); ++i) {
    auto entry = fooddb::EncodeEntry(fooddb::EntryFor(now[i]));
    ASSERT_EQ(res.substr(i * 3, 3), std::string(entry.begin(), entry.end())) << i;
  }
  EXPECT_TRUE(fs::exists(Diet() / "MEAL.LKP"));
  EXPECT_FALSE(fs::exists(Diet() / "MEAL.KPT"));  // the kept copy goes once they are back
  nlohmann::json done = FirstScreenWith(run, "Done. Press a key");
  ASSERT_FALSE(done.is_null()) << Dump(run);
  EXPECT_EQ(done["program"], "RESPACK.EXE");
  EXPECT_EQ(done["why"], "wait");
  EXPECT_EQ(At(done, 29, 13, 17), "Done. Press a key") << Dump(run);
  // The key RESPACK.EXE left unread does not answer the outcome: it waits for its own.
  nlohmann::json outcome = LastKeyScreen(run);
  EXPECT_EQ(outcome["program"], "INSTALL.EXE");
  EXPECT_EQ(outcome["why"], "key");
  EXPECT_TRUE(ScreenShows(outcome, {{10, 10, "Installation is complete. Press any key"}}));
}

// LOOKUP.EXE that cannot be started after the user's foods were added back brings the notice;
// RESPACK.EXE's failure does not. Neither makes the installation incomplete, and the key that
// ends the notice's wait is the driver's last read.
TEST_F(InstallTest, ATableBuilderThatCannotStartIsReported) {
  const std::string notice = " LOOKUP failed. You must run LOOKUP from the command line";
  enum class Lookup : std::uint8_t { kProgram, kMissing, kNoProgram };
  struct Case {
    const char* what;
    const char* fault;  // --fail setting, or ""
    Lookup lookup;
    const char* keys;
    int error;  // the LOOKUP.EXE run's error; 0 when it ran
  };
  const Case cases[] = {
      {"LOOKUP.EXE cannot start", "run:2", Lookup::kProgram,
       "Enter y Enter  Y Y Y Y Y Y  Y Y Y Y Y  x x", 8},
      // Skipped at its copy (Esc), then Enter at the builders' disk prompt: run all the same.
      {"LOOKUP.EXE not there", "", Lookup::kMissing,
       "Enter y Enter  Y Y Y Y Y Y  Y Esc Y Y Y  Enter x x", 2},
      // Only its exec can tell: the child's report of the failed start.
      {"LOOKUP.EXE is no program", "", Lookup::kNoProgram,
       "Enter y Enter  Y Y Y Y Y Y  Y Y Y Y Y  x x", 11},
      {"RESPACK.EXE cannot start", "run:1", Lookup::kProgram,
       "Enter y Enter  Y Y Y Y Y Y  Y Y Y Y Y  x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "sm");
    SetUp();
    if (c.lookup == Lookup::kMissing) {
      fs::remove(Dist() / "LOOKUP.EXE");
      fs::remove(Diet() / "LOOKUP.EXE");
    }
    if (c.lookup == Lookup::kNoProgram) std::ofstream(Dist() / "LOOKUP.EXE") << "MZ no program";
    bool reported = c.error != 0;
    MachineSetup setup;
    setup.options = {"--snapshot-typed-ahead"};
    if (*c.fault != '\0') setup.options.insert(setup.options.end(), {"--fail", c.fault});
    MachineRun run = Run(c.keys, setup);
    ASSERT_EQ(run.status, 0) << Dump(run);
    auto runs = run.Events("run");
    ASSERT_EQ(runs.size(), 2u) << Dump(run);
    EXPECT_EQ(runs[1]["program"], "LOOKUP.EXE");
    EXPECT_EQ(runs[1]["error"], c.error);
    nlohmann::json shown = FirstScreenWith(run, notice);
    ASSERT_EQ(!shown.is_null(), reported) << Dump(run);
    if (reported) {
      EXPECT_EQ(shown["program"], "INSTALL.EXE");
      EXPECT_EQ(shown["why"], "wait");
      EXPECT_TRUE(ScreenShows(shown, {{8, 8, notice}}));
      EXPECT_EQ(AttrAt(shown, 8, 8), 0x70);
      // The rest of the message area is clear, and the builders' screen has gone.
      EXPECT_EQ(Row(shown, 6), std::string(80, ' '));
      EXPECT_EQ(Row(shown, 7), std::string(80, ' '));
      EXPECT_TRUE(ScreenShows(shown, {{8, 16, "         Kalorix Installation Program"}}));
    }
    // The foods are back whatever the builders did; the outcome follows the copies.
    EXPECT_EQ(ReadDatabase(Diet() / "MEAL.DAT").size(),
              ReadDatabase(Dist() / "MEAL.DAT").size() + 3);
    nlohmann::json outcome = FirstScreenWith(run, "Installation is");
    ASSERT_FALSE(outcome.is_null()) << Dump(run);
    EXPECT_EQ(outcome["why"], reported ? "typed ahead" : "key");
    EXPECT_EQ(At(outcome, 10, 10, 26), c.lookup == Lookup::kMissing ? "Installation is incomplete"
                                                                    : "Installation is complete. ")
        << Dump(run);
  }
}

TEST_F(InstallTest, FoodsKeptByAnInstallationThatWasCutOffAreAddedBackByTheNextOne) {
  // An earlier run was cut off while it added the user's foods back: the new database holds
  // the first of them, MEAL.KPT all three.
  std::vector<fooddb::FoodRecord> kept;
  for (const auto& r : ReadDatabase(Diet() / "MEAL.DAT")) {
    if (install::IsKeptRecord(r)) kept.push_back(r);
  }
  ASSERT_EQ(kept.size(), 3u);
  auto fresh = ReadDatabase(Dist() / "MEAL.DAT");
  std::vector<fooddb::FoodRecord> cut_off = fresh;
  cut_off.push_back(kept[0]);
  fooddb::SetRecordNumber(cut_off.back(), static_cast<std::uint16_t>(fresh.size()));
  WriteDatabase(Diet() / "MEAL.DAT", cut_off);
  WriteDatabase(Diet() / "MEAL.KPT", kept);

  MachineRun run = Run("Enter y Enter  Y Y Y Y Y Y  Y Y Y Y Y  x x");
  ASSERT_EQ(run.status, 0) << Dump(run);
  auto now = ReadDatabase(Diet() / "MEAL.DAT");
  ASSERT_EQ(now.size(), fresh.size() + 3) << Dump(run);
  for (std::size_t k = 0; k < 3; ++k) {
    fooddb::FoodRecord expected = kept[k];
    fooddb::SetRecordNumber(expected, static_cast<std::uint16_t>(fresh.size() + k));
    EXPECT_EQ(now[fresh.size() + k].bytes, expected.bytes) << k;
  }
  EXPECT_FALSE(fs::exists(Diet() / "MEAL.KPT"));
}

// The barriers keep the order a power cut needs: the kept foods on the disk, under their name,
// before the old database is touched; a cut at each barrier (as early as it can come) shows what
// the disk holds there. A barrier that fails is a write that failed: the outcome says so.
TEST_F(InstallTest, TheKeptFoodsAreOnTheDiskBeforeTheOldDatabaseIsTouched) {
  const std::string old_db = ReadFile(Diet() / "MEAL.DAT");
  std::vector<fooddb::FoodRecord> kept;
  for (const auto& r : ReadDatabase(Diet() / "MEAL.DAT"))
    if (install::IsKeptRecord(r)) kept.push_back(r);
  ASSERT_EQ(kept.size(), 3u);
  const std::string keys = "Enter y Enter  Y Y Y Y Y Y  Y Y Y Y Y  x x";
  auto cut_at = [](const char* fault) {
    MachineSetup setup;
    setup.options = {"--fail", fault};
    return setup;
  };
  // At the first barrier the copy is written under its temporary name only.
  MachineRun cut = Run(keys, cut_at("sync:1!"));
  EXPECT_NE(cut.status, 0);
  EXPECT_FALSE(fs::exists(Diet() / "MEAL.KPT"));
  EXPECT_TRUE(ReadFile(Diet() / "MEAL.DAT") == old_db) << "the old database was touched";
  // At the second, MEAL.KPT is whole and the old database still untouched.
  cut = Run(keys, cut_at("sync:2!"));
  EXPECT_NE(cut.status, 0);
  ASSERT_TRUE(fs::exists(Diet() / "MEAL.KPT"));
  auto in_kpt = ReadDatabase(Diet() / "MEAL.KPT");
  ASSERT_EQ(in_kpt.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(in_kpt[k].bytes, kept[k].bytes) << k;
  EXPECT_TRUE(ReadFile(Diet() / "MEAL.DAT") == old_db) << "the old database was touched";
  // The barrier after the foods are back fails: MEAL.KPT stays, and the outcome says it.
  MachineRun failed = Run(keys, cut_at("sync:3"));
  ASSERT_EQ(failed.status, 0) << Dump(failed);
  EXPECT_NE(failed.LastKeyWaitRow(10).find("Installation is incomplete"), std::string::npos)
      << Dump(failed);
  EXPECT_TRUE(fs::exists(Diet() / "MEAL.KPT"));
}

TEST_F(InstallTest, TheHardDiskNeedsMoreThan800000FreeBytes) {
  struct Case {
    const char* free;
    bool installs;
  };
  for (Case c : {Case{"free=800000", false}, Case{"free=800001", true}}) {
    SCOPED_TRACE(c.free);
    fs::remove_all(Diet());
    MachineSetup setup;
    setup.hard_disk_free = c.free;
    MachineRun run = Run("Enter y Enter Enter", setup);
    ASSERT_EQ(run.status, 0) << Dump(run);
    EXPECT_EQ(fs::exists(Diet() / "NUTRIX3.EXE"), c.installs) << Dump(run);
    std::string expected = c.installs ? "Installation is complete." : "Installation is incomplete.";
    EXPECT_EQ(At(LastKeyScreen(run), 10, 10, expected.size()), expected);
  }
}

TEST_F(InstallTest, AMissingSourceFileCanBeSkippedAndLeavesTheInstallationIncomplete) {
  fs::remove_all(Diet());
  fs::remove(Dist() / "MEAL.AUX");
  MachineRun run = Run("Enter y Enter Esc Enter");
  ASSERT_EQ(run.status, 0) << Dump(run);
  nlohmann::json prompt =
      FirstScreenWith(run, " Insert the disk containing MEAL.AUX and press ENTER  ");
  ASSERT_FALSE(prompt.is_null()) << Dump(run);
  EXPECT_EQ(At(prompt, 8, 8, 50), " Or ESC to skip this file or <F10> to exit INSTALL");
  EXPECT_FALSE(fs::exists(Diet() / "MEAL.AUX"));
  EXPECT_TRUE(fs::exists(Diet() / "GUIDES3.DOC"));
  EXPECT_EQ(At(LastKeyScreen(run), 10, 10, 27), "Installation is incomplete.");
}

TEST_F(InstallTest, F10AtTheDiskPromptEndsTheProgram) {
  fs::remove_all(Diet());
  fs::remove(Dist() / "MEAL.AUX");
  MachineRun run = Run("Enter y Enter F10");
  ASSERT_EQ(run.status, 0) << Dump(run);
  EXPECT_FALSE(AnyScreenWith(run, "Installation is"));
  EXPECT_FALSE(fs::exists(Diet() / "GUIDES3.DOC"));
  auto exits = run.Events("exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["code"], 0);
  auto last = run.Screens().back();
  EXPECT_EQ(Row(last, 9), std::string(80, ' '));
}

TEST_F(InstallTest, AReadOnlyDistributionInstalls) {
  fs::remove_all(Diet());
  for (const auto& entry : fs::directory_iterator(Dist()))
    fs::permissions(entry.path(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  MachineRun run = Run("Enter y Enter Enter");
  ASSERT_EQ(run.status, 0) << Dump(run);
  EXPECT_EQ(At(LastKeyScreen(run), 10, 10, 25), "Installation is complete.") << Dump(run);
  EXPECT_EQ(ReadFile(Diet() / "MEAL.DAT"), ReadFile(Dist() / "MEAL.DAT"));
}

TEST_F(InstallTest, RunningOutOfMemoryForTheUsersFoodsReplacesNothing) {
  // More user-created foods than the installer's heap can keep.
  std::vector<fooddb::FoodRecord> records;
  for (int i = 0; i < 900; ++i)
    records.push_back(Record("my food " + std::to_string(i), 1, static_cast<std::uint16_t>(i)));
  WriteDatabase(Diet() / "MEAL.DAT", records);
  std::string before = ReadFile(Diet() / "MEAL.DAT");
  std::string old_main = ReadFile(Diet() / "NUTRIX3.EXE");
  MachineRun run = Run("Enter y Enter x Enter");
  ASSERT_EQ(run.status, 0) << Dump(run);
  nlohmann::json notice =
      FirstScreenWith(run, " Not enough memory to keep the user-created food records");
  ASSERT_FALSE(notice.is_null()) << Dump(run);
  EXPECT_EQ(ReadFile(Diet() / "MEAL.DAT"), before);
  EXPECT_EQ(ReadFile(Diet() / "NUTRIX3.EXE"), old_main);
}

TEST_F(InstallTest, AnOldDatabaseThatCannotBeOpenedStopsBeforeAnyCopy) {
  fs::permissions(Diet() / "MEAL.DAT",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::string old_main = ReadFile(Diet() / "NUTRIX3.EXE");
  MachineRun run = Run("Enter y Enter x Enter");
  ASSERT_EQ(run.status, 0) << Dump(run);
  nlohmann::json notice = FirstScreenWith(run, " Error in disk file ");
  ASSERT_FALSE(notice.is_null()) << Dump(run);
  EXPECT_EQ(notice["why"], "wait");
  EXPECT_EQ(ReadFile(Diet() / "NUTRIX3.EXE"), old_main);
}

}  // namespace
}  // namespace install_test
