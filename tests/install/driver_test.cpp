// The installer's dialogue and driver end to end: leaving, bad targets, a missing
// distribution, the one-floppy machine.
#include "tests/install/install_fixture.h"

namespace install_test {
namespace {

using testing_support::MachineRun;

bool ScreenIsBlank(const nlohmann::json& screen) {
  for (int r = 1; r <= 25; ++r) {
    if (Row(screen, r) != std::string(80, ' ')) return false;
  }
  return true;
}

TEST_F(InstallTest, EscAtTheSourcePromptEndsWithoutAsking) {
  MachineRun run = Run("Esc");
  ASSERT_EQ(run.status, 0) << Dump(run);
  auto screens = run.Screens();
  ASSERT_EQ(screens.size(), 2u) << Dump(run);
  EXPECT_TRUE(ScreenShows(
      screens[0], {{8, 9, "╔══"},
                   {8, 16, "         Kalorix Installation Program"},
                   {10, 10, " If the files to be installed are in the same directory as"}}));
  EXPECT_EQ(screens[0]["cursor"], nlohmann::json::array({11, 14}));
  EXPECT_EQ(screens[1]["why"], "exit");
  EXPECT_TRUE(ScreenIsBlank(screens[1]));
  EXPECT_FALSE(AnyScreenWith(run, "Are you installing"));
  EXPECT_EQ(run.Events("exit").back()["code"], 0);
}

TEST_F(InstallTest, ABadTargetIsRefusedAndAskedAgain) {
  // No drive letter; a blank, which the archives' parameter text would split at.
  for (const char* target : {"\\DIET", "C:\\K X", "c:\\diet x\\"}) {
    SCOPED_TRACE(target);
    MachineRun run = Run(std::string("Enter y \"") + target + "\" Enter Esc");
    ASSERT_EQ(run.status, 0) << Dump(run);
    // The beep: a high tone, then a low one.
    auto tones = run.Events("tone");
    ASSERT_EQ(tones.size(), 2u) << Dump(run);
    EXPECT_EQ(tones[0]["hz"], 350);
    EXPECT_EQ(tones[1]["hz"], 180);
    // The hard-drive question again, "Invalid path name" black on grey on the third line.
    auto screens = run.Screens();
    const nlohmann::json& again = screens[screens.size() - 2];
    EXPECT_TRUE(ScreenShows(again, {{10, 10, "Are you installing on a hard drive?  Y/N  "},
                                    {8, 8, "Invalid path name" + std::string(48, ' ')}}));
    EXPECT_EQ(AttrAt(again, 8, 8), 0x70);
    EXPECT_EQ(AttrAt(again, 72, 8), 0x70);
    EXPECT_EQ(Row(again, 6), std::string(80, ' '));
    EXPECT_TRUE(ScreenIsBlank(screens.back()));
    EXPECT_FALSE(AnyScreenWith(run, "Making directory"));
    EXPECT_FALSE(fs::exists(HardDisk() / "K X"));
    EXPECT_FALSE(fs::exists(HardDisk() / "DIET X"));
  }
}

TEST_F(InstallTest, NoDistributionInTheCurrentDirectory) {
  fs::remove(Dist() / "NUTRIX.HLP");
  MachineRun run = Run("Enter y Enter Enter Enter");
  ASSERT_EQ(run.status, 0) << Dump(run);
  nlohmann::json notice = FirstScreenWith(run, " Missing files. INSTALL is aborted");
  ASSERT_FALSE(notice.is_null()) << Dump(run);
  EXPECT_TRUE(ScreenShows(
      notice, {{8, 7, " Missing files. INSTALL is aborted"}, {8, 8, " Press any key... "}}));
  EXPECT_EQ(notice["why"], "wait");
  // The key that ended the wait is left waiting: the driver's last key read takes it, so the
  // next snapshot is the program's end.
  auto screens = run.Screens();
  ASSERT_GE(screens.size(), 2u);
  EXPECT_EQ(screens[screens.size() - 2], notice);
  EXPECT_EQ(screens.back()["why"], "exit");
}

TEST_F(InstallTest, WithOneFloppyDriveTheFloppyRoadEndsTheRun) {
  MachineSetup one_drive;
  one_drive.floppy_format = "";
  MachineRun run = Run("Enter n x", one_drive);
  ASSERT_EQ(run.status, 0) << Dump(run);
  EXPECT_FALSE(AnyScreenWith(run, "You need three blank"));
  auto delays = run.Events("delay");
  ASSERT_FALSE(delays.empty());
  EXPECT_EQ(delays[0]["ms"], 2000);
  nlohmann::json last = LastKeyScreen(run);
  EXPECT_EQ(last["why"], "wait");
  EXPECT_EQ(At(last, 8, 8, 29), "Press any key to quit INSTALL");
  // The key that ended the wait is left for the driver, which ends without an outcome text.
  EXPECT_FALSE(AnyScreenWith(run, "Installation is"));
}

TEST_F(InstallTest, EscAtUnableToCreateDirectoryEndsQuietly) {
  MachineRun run = Run("Enter y \"c:\\no\\such\\dir\" Enter Esc");
  ASSERT_EQ(run.status, 0) << Dump(run);
  nlohmann::json asked = FirstScreenWith(run, "Unable to create directory C:\\NO\\SUCH\\DIR");
  ASSERT_FALSE(asked.is_null()) << Dump(run);
  EXPECT_EQ(At(asked, 10, 11, 48), "Press Escape to exit INSTALL, Enter to try again");
  EXPECT_FALSE(AnyScreenWith(run, "Installation is"));
  EXPECT_FALSE(fs::exists(HardDisk() / "NO"));
}

}  // namespace
}  // namespace install_test
