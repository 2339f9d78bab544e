// Installing the plain distribution onto floppy working disks: how the groups of files fill
// 360K, 720K and 1.44M disks, a re-run over full working disks, and files that go missing.
#include "tests/install/install_fixture.h"

namespace install_test {
namespace {

using testing_support::MachineRun;

const char* const kGroup1[] = {"NUTRIX3.EXE", "NUTRIX.HLP",   "MEAL.IDX",
                               "MEAL.AUX",    "ORDERING.FRM", "NOTICE.DOC"};
const char* const kGroup2[] = {"MEAL.DAT", "MEAL.RES", "LOOKUP.EXE", "REFRAME.EXE", "RESPACK.EXE"};

int PreparedDiskPrompts(const MachineRun& run) {
  int n = 0;
  for (const auto& s : run.Screens()) {
    if (Row(s, 8).find(" Insert a prepared disk in B:\\ and press <ENTER> ") != std::string::npos)
      ++n;
  }
  return n;
}

void ExpectFiles(const fs::path& disk, std::initializer_list<const char*> names, bool present) {
  for (const char* name : names) EXPECT_EQ(fs::exists(disk / name), present) << disk << " " << name;
}

TEST_F(InstallTest, ThreeSmallDisksTakeOneGroupEach) {
  MachineRun run = Run("Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  Enter");
  ASSERT_EQ(run.status, 0) << Dump(run);
  EXPECT_EQ(PreparedDiskPrompts(run), 2) << Dump(run);
  for (const char* name : kGroup1) EXPECT_TRUE(fs::exists(Floppy(1) / name)) << name;
  for (const char* name : kGroup2) EXPECT_TRUE(fs::exists(Floppy(2) / name)) << name;
  EXPECT_TRUE(fs::exists(Floppy(2) / "NUTRIX.HLP"));  // small disks: the help file twice
  EXPECT_TRUE(fs::exists(Floppy(3) / "GUIDES3.DOC"));
  ExpectFiles(Floppy(1), {"MEAL.DAT", "GUIDES3.DOC"}, false);
  EXPECT_TRUE(ScreenShows(LastKeyScreen(run), {{10, 10, "Installation is complete."}}));
}

TEST_F(InstallTest, TwoMediumDisksAndOneLargeDisk) {
  struct Case {
    const char* format;
    const char* keys;
    int prompts;
  };
  for (Case c : {Case{"720K", "Enter n Enter  {disk B 2} Enter  Enter", 1},
                 Case{"1.44M", "Enter n Enter  Enter", 0}}) {
    SCOPED_TRACE(c.format);
    for (int i = 1; i <= 3; ++i) {
      fs::remove_all(Floppy(i));
      fs::create_directories(Floppy(i));
    }
    MachineSetup setup;
    setup.floppy_format = c.format;
    MachineRun run = Run(c.keys, setup);
    ASSERT_EQ(run.status, 0) << Dump(run);
    EXPECT_EQ(PreparedDiskPrompts(run), c.prompts) << Dump(run);
    for (const char* name : kGroup1) EXPECT_TRUE(fs::exists(Floppy(1) / name)) << name;
    for (const char* name : kGroup2) EXPECT_TRUE(fs::exists(Floppy(1) / name)) << name;
    EXPECT_TRUE(fs::exists(Floppy(c.prompts == 0 ? 1 : 2) / "GUIDES3.DOC"));
    EXPECT_TRUE(ScreenShows(LastKeyScreen(run), {{10, 10, "Installation is complete."}}));
  }
}

TEST_F(InstallTest, FullWorkingDisksFromAnEarlierRunAreReused) {
  MachineRun first = Run("Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  Enter");
  ASSERT_EQ(first.status, 0) << Dump(first);
  // Disk 1 is back in the drive: every full disk is taken for its marker, every file but the
  // database asks before it is overwritten (6 on disk 1, 5 on disk 2, 1 on disk 3).
  MachineRun again =
      Run("{disk B 1} Enter n Enter  Y Y Y Y Y Y  {disk B 2} Enter  Y Y Y Y Y"
          "  {disk B 3} Enter  Y  Enter");
  ASSERT_EQ(again.status, 0) << Dump(again);
  EXPECT_TRUE(AnyScreenWith(again, "B:\\NUTRIX3.EXE exists. Overwrite it?  Y/N")) << Dump(again);
  EXPECT_TRUE(AnyScreenWith(again, " No user-created records were found"));
  EXPECT_FALSE(AnyScreenWith(again, "Insufficient disk space or drive error"));
  EXPECT_EQ(At(LastKeyScreen(again), 10, 10, 25), "Installation is complete.") << Dump(again);
}

TEST_F(InstallTest, ASkippedFileKeepsAFloppyInstallationIncomplete) {
  struct Case {
    const char* missing;
  };
  for (Case c : {Case{"MEAL.AUX"}, Case{"GUIDES3.DOC"}}) {
    SCOPED_TRACE(c.missing);
    fs::remove_all(temp_.Path() + "/sm");
    SetUp();
    fs::remove(Dist() / c.missing);
    MachineSetup setup;
    setup.floppy_format = "1.44M";
    MachineRun run = Run("Enter n Enter Esc Enter", setup);
    ASSERT_EQ(run.status, 0) << Dump(run);
    EXPECT_TRUE(AnyScreenWith(run, std::string(" Insert the disk containing ") + c.missing));
    EXPECT_FALSE(fs::exists(Floppy(1) / c.missing));
    EXPECT_TRUE(ScreenShows(LastKeyScreen(run), {{10, 10, "Installation is incomplete."}}));
  }
}

TEST_F(InstallTest, EscAtThePromptForTheManualDiskStops) {
  MachineRun run = Run("Enter n Enter  {disk B 2} Enter  Esc  Enter");
  ASSERT_EQ(run.status, 0) << Dump(run);
  EXPECT_TRUE(fs::exists(Floppy(2) / "MEAL.DAT"));
  EXPECT_FALSE(fs::exists(Floppy(3) / "GUIDES3.DOC"));
  EXPECT_TRUE(ScreenShows(LastKeyScreen(run), {{10, 10, "Installation is incomplete."}}));
}

TEST_F(InstallTest, UserFoodsOnAFloppyAreAppendedFromTheSecondDisk) {
  // Working disk 2 of an earlier installation holds the user's foods.
  std::vector<fooddb::FoodRecord> old;
  for (int i = 0; i < 20; ++i)
    old.push_back(Record("package food " + std::to_string(i), 0, static_cast<std::uint16_t>(i)));
  old.push_back(Record("my porridge", 1, 20));
  old.push_back(Record("whale blubber", 1, 21));
  old.push_back(Record("my stew", 1, 22));
  WriteDatabase(Floppy(2) / "MEAL.DAT", old);
  // After the manual on disk 3 the installer asks for disk 2 again to append the foods.
  MachineRun run =
      Run("Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  {disk B 2} Enter  Enter Enter");
  ASSERT_EQ(run.status, 0) << Dump(run);
  EXPECT_TRUE(AnyScreenWith(run, " Insert the second disk in B:\\ and press <ENTER>")) << Dump(run);
  auto now = ReadDatabase(Floppy(2) / "MEAL.DAT");
  auto fresh = ReadDatabase(Dist() / "MEAL.DAT");
  ASSERT_EQ(now.size(), fresh.size() + 2);
  EXPECT_EQ(fooddb::FoodName(now[fresh.size()]), "my porridge");
  EXPECT_EQ(fooddb::RecordNumber(now[fresh.size() + 1]), fresh.size() + 1);
  auto runs = run.Events("run");
  ASSERT_EQ(runs.size(), 2u) << Dump(run);
  EXPECT_EQ(runs[0]["dir"], "B:\\");
}

}  // namespace
}  // namespace install_test

namespace install_test {
namespace {

TEST_F(InstallTest, ADiskThatFillsWhileTheUsersFoodsAreAddedIsReported) {
  // Disk 2 of an earlier installation holds 100 of the user's own foods: after the new files
  // and the kept copy of the foods (MEAL.KPT) there is no room to add all of them back.
  std::vector<fooddb::FoodRecord> old = WriteFullSecondDisk();
  MachineRun run = Run("Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  {disk B 2} Enter  x x");
  ASSERT_EQ(run.status, 0) << Dump(run);
  nlohmann::json error = FirstScreenWith(run, " Error in disk file ");
  ASSERT_FALSE(error.is_null()) << Dump(run);
  EXPECT_EQ(error["why"], "wait");
  // What was added is whole and in order; the rest is missing, and the user was told.
  auto now = ReadDatabase(Floppy(2) / "MEAL.DAT");
  auto fresh = ReadDatabase(Dist() / "MEAL.DAT");
  ASSERT_GT(now.size(), fresh.size());
  ASSERT_LT(now.size(), fresh.size() + 100);
  for (std::size_t i = fresh.size(); i < now.size(); ++i) {
    fooddb::FoodRecord expected = old[20 + (i - fresh.size())];
    fooddb::SetRecordNumber(expected, static_cast<std::uint16_t>(i));
    ASSERT_EQ(now[i].bytes, expected.bytes) << i;
  }
  // None is lost: the kept copy stays on the disk for the next installation.
  auto kept = ReadDatabase(Floppy(2) / "MEAL.KPT");
  ASSERT_EQ(kept.size(), 100u);
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].bytes, old[20 + i].bytes) << i;
}

TEST_F(InstallTest, TheMessageOfADelayIsInTheTranscript) {
  // Without drive B: the refusal shows for two seconds, then the prompt to quit replaces it.
  MachineSetup no_b;
  no_b.floppy_format = "";
  MachineRun run = Run("Enter n Enter x", no_b);
  ASSERT_EQ(run.status, 0) << Dump(run);
  std::vector<nlohmann::json> screens = run.Screens();
  bool shown = false;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (screens[i]["why"] != "delay") continue;
    for (const auto& row : screens[i]["text"])
      if (row.get<std::string>().find("B Drive is not available. Unable to install") !=
          std::string::npos)
        shown = true;
    // Each such screen is one no earlier snapshot showed.
    if (i > 0) {
      EXPECT_TRUE(screens[i]["text"] != screens[i - 1]["text"] ||
                  screens[i]["attr"] != screens[i - 1]["attr"])
          << i;
    }
  }
  EXPECT_TRUE(shown) << Dump(run);
}

}  // namespace
}  // namespace install_test
