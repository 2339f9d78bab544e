// What kalorix-pc says a run of the installer did (--summary): the exit code and, per drive,
// the files created, written and erased and the writes refused with their reason, counted for
// the installer and the programs it starts.
#include <sys/stat.h>

#include <fstream>

#include "install/package_files.h"
#include "tests/install/install_fixture.h"

namespace install_test {
namespace {

using install::kPackageFiles;
using testing_support::MachineRun;

int FilesIn(const fs::path& dir) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

class SummaryTest : public InstallTest {
 protected:
  // Runs the installer with --summary; the JSON it wrote.
  nlohmann::json RunWithSummary(const std::string& keys, MachineSetup setup, MachineRun* run) {
    std::string file = temp_.File("summary.json");
    fs::remove(file);
    setup.options.insert(setup.options.end(), {"--summary", file});
    *run = Run(keys, setup);
    std::ifstream in(file);
    return nlohmann::json::parse(in, nullptr, false);
  }
};

TEST_F(SummaryTest, AFloppyInstallationCountsEveryFileOfTheProgramsItRan) {
  MachineRun run;
  nlohmann::json s =
      RunWithSummary("Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  Enter", {}, &run);
  ASSERT_EQ(run.status, 0) << Dump(run);
  ASSERT_TRUE(s.is_object()) << run.stderr_text;
  EXPECT_EQ(s["program"], "INSTALL.EXE");
  EXPECT_EQ(s["ended"], "program");
  EXPECT_EQ(s["exit_code"], 0);
  // Fresh disks: every file on them was created once and written, nothing refused.
  int files = FilesIn(Floppy(1)) + FilesIn(Floppy(2)) + FilesIn(Floppy(3));
  const nlohmann::json& b = s["drives"]["B:"];
  EXPECT_EQ(b["created"], files) << s.dump();
  EXPECT_EQ(b["written"], files) << s.dump();
  for (const auto& [why, count] : b["refused"].items()) EXPECT_EQ(count, 0) << why;
  EXPECT_EQ(s["drives"]["A:"]["created"], 0);
  EXPECT_NE(run.stderr_text.find("kalorix-pc: INSTALL.EXE ended with exit code 0\n"),
            std::string::npos)
      << run.stderr_text;
  EXPECT_NE(run.stderr_text.find("  B: " + std::to_string(files) + " files created, "),
            std::string::npos)
      << run.stderr_text;
}

TEST_F(SummaryTest, AWriteProtectedImageSaysWhyTheInstallationIsIncomplete) {
  // A blank 1.44M image, then write-protected.
  std::string image = temp_.File("work.img");
  MachineSetup blank;
  blank.floppy_format = "";
  blank.options = {"--drive", "B=" + image + ":1.44M"};
  ASSERT_EQ(Run("Esc", blank).status, 0);
  ASSERT_TRUE(fs::exists(image));
  chmod(image.c_str(), 0444);
  MachineRun run;
  nlohmann::json s = RunWithSummary("Enter n Enter  Enter Enter", blank, &run);
  ASSERT_EQ(run.status, 0) << Dump(run);
  EXPECT_TRUE(AnyScreenWith(run, "Installation is incomplete.")) << Dump(run);
  ASSERT_TRUE(s.is_object()) << run.stderr_text;
  const nlohmann::json& b = s["drives"]["B:"];
  int refused = b["refused"]["write-protected"].get<int>();
  EXPECT_GE(refused, 1) << s.dump();
  EXPECT_EQ(b["created"], 0);
  std::string files = refused == 1 ? " file" : " files";
  EXPECT_NE(run.stderr_text.find("  B: write-protected: " + std::to_string(refused) + files +
                                 " could not be written\n"),
            std::string::npos)
      << run.stderr_text;
}

TEST_F(SummaryTest, AFullDiskIsToldAsFull) {
  // The second disk of an earlier installation holds more of the user's foods than fit.
  WriteFullSecondDisk();
  MachineRun run;
  nlohmann::json s = RunWithSummary(
      "Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  {disk B 2} Enter  x x", {}, &run);
  ASSERT_EQ(run.status, 0) << Dump(run);
  ASSERT_TRUE(s.is_object()) << run.stderr_text;
  const nlohmann::json& refused = s["drives"]["B:"]["refused"];
  EXPECT_GE(refused["full"].get<int>(), 1) << s.dump();
  EXPECT_EQ(refused["write-protected"], 0) << s.dump();
  EXPECT_NE(run.stderr_text.find("  B: full: "), std::string::npos) << run.stderr_text;
}

// What the file list says happened to one file; empty when it is not listed.
std::vector<std::string> ChangesOf(const nlohmann::json& summary, const std::string& path) {
  for (const nlohmann::json& f : summary["files"])
    if (f["path"] == path) return f["changes"].get<std::vector<std::string>>();
  return {};
}

TEST_F(SummaryTest, AReinstallationCountsReplacedFilesApartAndListsEachFile) {
  MachineRun run;
  // Y to every overwrite question but the help file's.
  nlohmann::json s = RunWithSummary("Enter y Enter  Y N Y Y Y Y  Y Y Y Y Y  x x", {}, &run);
  ASSERT_EQ(run.status, 0) << Dump(run);
  ASSERT_TRUE(s.is_object()) << run.stderr_text;
  const nlohmann::json& c = s["drives"]["C:"];
  // The package's files less the help file, each emptied by its create.
  int replaced = static_cast<int>(std::size(kPackageFiles)) - 1;
  EXPECT_EQ(c["replaced"], replaced) << s.dump();
  EXPECT_EQ(c["directories_made"], 0) << s.dump();
  EXPECT_EQ(ChangesOf(s, "C:\\DIET\\MEAL.DAT"),
            (std::vector<std::string>{"replaced", "written", "written"}))
      << s["files"].dump(1);
  EXPECT_TRUE(ChangesOf(s, "C:\\DIET\\NUTRIX.HLP").empty()) << s["files"].dump(1);
  // Copied, then made again by RESPACK.EXE under a temporary name.
  EXPECT_EQ(ChangesOf(s, "C:\\DIET\\MEAL.RES").back(), "replaced by C:\\DIET\\MEAL.$$$")
      << s["files"].dump(1);
  // The user's foods were kept in MEAL.KPT until they were back in MEAL.DAT.
  EXPECT_EQ(ChangesOf(s, "C:\\DIET\\MEAL.KPT").back(), "erased") << s["files"].dump(1);
  EXPECT_NE(run.stderr_text.find("  C: " + std::to_string(c["created"].get<int>()) +
                                 " files created, " + std::to_string(replaced) + " replaced, "),
            std::string::npos)
      << run.stderr_text;
}

TEST_F(SummaryTest, AFreshInstallationCountsTheDirectoryItMade) {
  fs::remove_all(Diet());
  MachineRun run;
  nlohmann::json s = RunWithSummary("Enter y Enter Enter", {}, &run);
  ASSERT_EQ(run.status, 0) << Dump(run);
  const nlohmann::json& c = s["drives"]["C:"];
  EXPECT_EQ(c["directories_made"], 1) << s.dump();
  EXPECT_EQ(c["replaced"], 0) << s.dump();
  EXPECT_EQ(c["created"], static_cast<int>(std::size(kPackageFiles))) << s.dump();
  EXPECT_EQ(ChangesOf(s, "C:\\DIET"), (std::vector<std::string>{"directory made"}));
  for (std::string_view file : kPackageFiles)
    EXPECT_EQ(ChangesOf(s, "C:\\DIET\\" + std::string(file)).front(), "created") << file;
}

}  // namespace
}  // namespace install_test
