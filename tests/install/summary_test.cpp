// What kalorix-pc says a run of the installer did (--summary): the exit code, the outcome the
// installer told with its reason and, per drive, the files created, written and erased and the
// writes refused with their reason, counted for the installer and the programs it starts.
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
  EXPECT_EQ(s["outcome"]["result"], "incomplete") << s.dump();
  EXPECT_EQ(s["outcome"]["reason"], "write-protected") << s.dump();
  EXPECT_EQ(s["outcome"]["drive"], "B:") << s.dump();
  EXPECT_NE(run.stderr_text.find("\n  the installation is incomplete: B: is write-protected\n"),
            std::string::npos)
      << run.stderr_text;
}

// How a run ended, as the installer tells it: the summary's outcome and its line, and the
// status with --outcome-status (the installer's own exit code is 0 every time).
struct OutcomeCase {
  const char* name;
  const char* keys;
  const char* hard_disk_free;  // C:'s budget, "" for the host's
  const char* floppy;          // drive B's format, "" for none
  const char* floppy_drive;    // a --drive option for B: instead, "" for none
  const char* missing;         // a distribution file taken away, "" for none
  nlohmann::json outcome;
  const char* line;
  int status;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomeTest : public SummaryTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, IsToldWithItsReason) {
  const OutcomeCase& c = GetParam();
  MachineSetup setup;
  setup.hard_disk_free = c.hard_disk_free;
  setup.floppy_format = c.floppy;
  if (*c.floppy_drive != '\0') setup.options = {"--drive", c.floppy_drive};
  setup.options.push_back("--outcome-status");
  if (*c.missing != '\0') fs::remove(Dist() / c.missing);
  MachineRun run;
  nlohmann::json s = RunWithSummary(c.keys, setup, &run);
  ASSERT_TRUE(s.is_object()) << run.stderr_text;
  EXPECT_EQ(s["exit_code"], 0) << Dump(run);
  EXPECT_EQ(run.status, c.status) << Dump(run);
  EXPECT_EQ(s["outcome"], c.outcome) << s.dump();
  EXPECT_NE(run.stderr_text.find("kalorix-pc: INSTALL.EXE ended with exit code 0\n" +
                                 std::string(c.line) + "\n"),
            std::string::npos)
      << run.stderr_text;
}

nlohmann::json Told(const char* result, const char* reason = nullptr, const char* drive = nullptr,
                    int needed = -1, int free = -1) {
  auto text = [](const char* t) { return t == nullptr ? nlohmann::json() : nlohmann::json(t); };
  auto bytes = [](int n) { return n < 0 ? nlohmann::json() : nlohmann::json(n); };
  return {{"result", result},
          {"reason", text(reason)},
          {"drive", text(drive)},
          {"needed", bytes(needed)},
          {"free", bytes(free)}};
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"complete", "Enter y Enter  Y Y Y Y Y Y Y Y Y Y Y  x x", "", "360K", "", "",
                    Told("complete"), "  the installation is complete", 0},
        OutcomeCase{"no_room", "Enter y \"c:\\kalorix\" Enter  x", "free=100000", "360K", "", "",
                    Told("incomplete", "room", "C:", 800000, 100000),
                    "  the installation is incomplete: not enough room on C: (needs more than "
                    "800000 bytes, 100000 free)",
                    1},
        OutcomeCase{"no_drive_b", "Enter n  x", "", "", "", "",
                    Told("incomplete", "no-drive", "B:"),
                    "  the installation is incomplete: drive B: is not available", 1},
        OutcomeCase{"not_ready", "Enter n Enter  Esc  x", "", "", "B=-:360K", "",
                    Told("incomplete", "not-ready", "B:"),
                    "  the installation is incomplete: B: is not ready (no disk in the drive)", 1},
        OutcomeCase{"esc_in_the_dialogue", "Enter y Esc", "", "360K", "", "", Told("left", "Esc"),
                    "  the installation was left by the user (Esc)", 3},
        OutcomeCase{"f10_at_the_disk_prompt", "Enter y \"c:\\kalorix\" Enter  F10", "", "360K", "",
                    "MEAL.AUX", Told("left", "F10"),
                    "  the installation was left by the user (F10)", 3}),
    [](const ::testing::TestParamInfo<OutcomeCase>& param) {
      return std::string(param.param.name);
    });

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
  EXPECT_EQ(s["outcome"]["result"], "incomplete") << s.dump();
  EXPECT_EQ(s["outcome"]["reason"], "full") << s.dump();
  EXPECT_EQ(s["outcome"]["drive"], "B:") << s.dump();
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

// A fresh installation whose one commit, before the outcome, fails as a full disk's or a failing
// medium's would: the outcome names the drive and which.
TEST_F(SummaryTest, AFailedCommitBeforeTheOutcomeIsToldWithItsReason) {
  struct {
    const char* fail;
    const char* reason;
    const char* line;
  } cases[] = {
      {"sync:1+", "full", "  the installation is incomplete: C: is full\n"},
      {"sync:1+=29", "write-error",
       "  the installation is incomplete: a write to C: failed (a host I/O error)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    fs::remove_all(Diet());
    MachineSetup setup;
    setup.options = {"--fail", c.fail};
    MachineRun run;
    nlohmann::json s = RunWithSummary("Enter y Enter Enter", setup, &run);
    ASSERT_TRUE(s.is_object()) << run.stderr_text;
    EXPECT_EQ(s["outcome"]["result"], "incomplete") << s.dump();
    EXPECT_EQ(s["outcome"]["reason"], c.reason) << s.dump();
    EXPECT_EQ(s["outcome"]["drive"], "C:") << s.dump();
    EXPECT_NE(run.stderr_text.find(c.line), std::string::npos) << run.stderr_text;
  }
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
