// The plans and the copier in-process, their prompts answered by a script: what is asked in
// which order, what each result is, and what lands in the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "install/copier.h"
#include "install/dispatch.h"
#include "install/install_state.h"
#include "install/package_files.h"
#include "install/plain_plans.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/machine/machine.h"
#include "tests/install/scripted_prompts.h"
#include "tests/support/run_machine.h"

namespace install_test {
namespace {

namespace fs = std::filesystem;
using install::CopyOutcome;
using install::StepResult;

// Drives the copier, the tally, the two plain plans and the dispatcher directly and compares their
// results with the prompts logged, the run's state and the files on the host. B: and C: are
// directories under one temporary directory, so a path such as C:\DIET\MEAL.IDX can be looked up
// as Diet() / "MEAL.IDX". A fixture test builds an InstallRun on a ScriptedPrompts, sets the
// source with Source() and then makes its calls. The script fails a test when an answer is missing
// and also when one is left over, so the answers listed fix the number of questions too.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    pc::ResetConsoleState();
    pc::Machine()->headless = 1;  // delays pass at once
    fs::create_directories(Dist());
    fs::create_directories(Diet());
    fs::create_directories(Floppy());
    // Each file holds its own name, as in "bytes of MEAL.AUX", so a comparison of contents also
    // catches one file copied under another's name.
    for (std::string_view name : install::kPackageFiles)
      std::ofstream(Dist() / std::string(name), std::ios::binary) << "bytes of " << name;
    std::string error;
    ASSERT_TRUE(pc::ConfigureDrives(
        {"B=" + Floppy().string() + ":720K", "C=" + (fs::path(temp_.path()) / "c").string()},
        "C:\\", &error))
        << error;
  }
  fs::path Dist() const { return fs::path(temp_.path()) / "c" / "DIST"; }
  fs::path Diet() const { return fs::path(temp_.path()) / "c" / "DIET"; }
  fs::path Floppy() const { return fs::path(temp_.path()) / "b"; }
  // The final backslash matters: the copier's prompts show this text with the file name straight
  // after it, as in C:\DIST\MEAL.AUX.
  static void Source(install::InstallRun& run) { run.state.SourceDir = "C:\\DIST\\"; }

  testing_support::TempDir temp_;
};

TEST_F(PlanTest, TheCopierAsksForAMissingSourceUntilTheUserDecides) {
  fs::remove(Dist() / "MEAL.AUX");
  struct Case {
    std::vector<std::string> answers;
    CopyOutcome outcome;
    std::size_t asked;
    bool incomplete;
  };
  // Enter claims the disk is in, but the file is still missing, so a second question comes and Esc
  // skips the file: two entries, and the run is incomplete. F10 ends it at the first question and
  // leaves Incomplete unset.
  for (const Case& c : {Case{{"Enter", "Esc"}, CopyOutcome::kSkipped, 2, true},
                        Case{{"F10"}, CopyOutcome::kQuit, 1, false}}) {
    ScriptedPrompts prompts(c.answers);
    install::InstallRun run(prompts);
    Source(run);
    install::CopyResult copy = install::CopyFile(run, "C:\\DIET\\MEAL.AUX");
    EXPECT_EQ(copy.outcome, c.outcome);
    EXPECT_TRUE(copy.source_asked);
    EXPECT_EQ(prompts.Log().size(), c.asked);
    EXPECT_EQ(prompts.Log().front(), "disk C:\\DIST\\MEAL.AUX");
    EXPECT_EQ(run.state.Incomplete, c.incomplete);
    EXPECT_FALSE(fs::exists(Diet() / "MEAL.AUX"));
  }
}

TEST_F(PlanTest, TheCopierKeepsWhatTheUserKeepsAndLeavesNothingHalfMade) {
  std::ofstream(Diet() / "MEAL.IDX") << "old";
  std::ofstream(Diet() / "MEAL.DAT") << "old";
  // One answer for three copies: the question about MEAL.IDX takes it, and a question from either
  // of the others would fail the test.
  ScriptedPrompts prompts({"N"});
  install::InstallRun run(prompts);
  Source(run);
  EXPECT_EQ(install::CopyFile(run, "C:\\DIET\\MEAL.IDX").outcome, CopyOutcome::kKept);
  EXPECT_EQ(testing_support::ReadFile(Diet() / "MEAL.IDX"), "old");
  EXPECT_FALSE(run.state.DatabaseTouched);
  // The database is replaced without a question, and the run knows it was.
  EXPECT_EQ(install::CopyFile(run, "C:\\DIET\\MEAL.DAT").outcome, CopyOutcome::kCopied);
  EXPECT_EQ(testing_support::ReadFile(Diet() / "MEAL.DAT"),
            testing_support::ReadFile(Dist() / "MEAL.DAT"));
  EXPECT_TRUE(run.state.DatabaseTouched);
  // A target that cannot be made fails, with no question.
  EXPECT_EQ(install::CopyFile(run, "C:\\NOWHERE\\MEAL.AUX").outcome, CopyOutcome::kFailed);
  EXPECT_EQ(prompts.Log(), std::vector<std::string>{"overwrite C:\\DIET\\MEAL.IDX"});
}

// A failure clears group_ok and a later copy whose source was asked for sets it again, so the
// order of the copies counts. missing is set by either of the two and stays set: {failed, asked}
// ends with both true, {asked, failed} with group_ok false.
TEST(CopyTally, FailuresAndPromptsCountAsThePlansReadThem) {
  using install::CopyResult;
  struct Case {
    std::vector<CopyResult> copies;
    bool group_ok;
    bool missing;
  };
  const CopyResult copied{CopyOutcome::kCopied, false};
  const CopyResult failed{CopyOutcome::kFailed, false};
  const CopyResult asked{CopyOutcome::kCopied, true};
  const CopyResult skipped{CopyOutcome::kSkipped, true};
  const CopyResult kept{CopyOutcome::kKept, false};
  for (const Case& c :
       {Case{{copied, kept}, true, false}, Case{{copied, failed, copied}, false, true},
        // A source that had to be asked for makes the group good again.
        Case{{failed, asked}, true, true}, Case{{failed, skipped}, true, true},
        Case{{asked, failed}, false, true}, Case{{skipped}, true, true}}) {
    install::CopyTally tally;
    for (const CopyResult& r : c.copies) tally.Note(r);
    EXPECT_EQ(tally.group_ok, c.group_ok);
    EXPECT_EQ(tally.missing, c.missing);
  }
}

TEST_F(PlanTest, OnAHardDiskACopyErrorAsksWhetherToGoOn) {
  // The directory counts as an existing target, so the overwrite question comes first and the copy
  // fails after the Y.
  fs::create_directory(Diet() / "MEAL.AUX");  // no file can be made there
  for (const char* answer : {"Y", "N"}) {
    SCOPED_TRACE(answer);
    // Clears the first pass's copies, which would otherwise bring overwrite questions in the
    // second. MEAL.AUX is left out because fs::remove would delete the empty directory and the
    // copy error with it.
    for (std::string_view name : install::kPackageFiles)
      if (name != "MEAL.AUX") fs::remove(Diet() / std::string(name));
    // Y at the overwrite question for what is there already.
    ScriptedPrompts prompts({"Y", answer});
    install::InstallRun run(prompts);
    Source(run);
    bool go_on = std::string(answer) == "Y";
    EXPECT_EQ(install::InstallPlainToHardDisk(run, "C:\\DIET\\"),
              go_on ? StepResult::kDone : StepResult::kAborted);
    EXPECT_TRUE(run.state.Incomplete);
    EXPECT_FALSE(run.state.OldDatabaseFound);
    EXPECT_EQ(prompts.Log(),
              (std::vector<std::string>{"overwrite C:\\DIET\\MEAL.AUX", "copy error"}));
    // MEAL.IDX comes before the failing file in the plan, so it is there after either answer.
    EXPECT_TRUE(fs::exists(Diet() / "MEAL.IDX"));
    // After N nothing more is copied.
    EXPECT_EQ(fs::exists(Diet() / "GUIDES3.DOC"), go_on);
  }
}

TEST_F(PlanTest, OnFloppiesF10EndsThePlanAtOnceAndEscAtADiskStopsIt) {
  fs::remove(Dist() / "MEAL.AUX");
  {
    ScriptedPrompts prompts({"F10"});
    install::InstallRun run(prompts);
    Source(run);
    run.state.TargetPath = "B:\\";
    EXPECT_EQ(install::InstallPlainToFloppies(run, "B:\\"), StepResult::kQuit);
    EXPECT_EQ(prompts.Log(), std::vector<std::string>{"disk C:\\DIST\\MEAL.AUX"});
    // What was copied before the F10 stays on the disk; ORDERING.FRM comes later in the plan and
    // is never reached.
    EXPECT_TRUE(fs::exists(Floppy() / "MEAL.IDX"));
    EXPECT_FALSE(fs::exists(Floppy() / "ORDERING.FRM"));
  }
  // A full disk that is no working disk: the prompt, then Esc.
  fs::remove_all(Floppy());
  fs::create_directories(Floppy());
  // The filler leaves about 230,000 bytes of the 720K disk. Enter without a change of disk brings
  // the prompt back in its "again" form, and Esc then stops the plan before it gets to the missing
  // MEAL.AUX.
  std::ofstream(Floppy() / "FILLER", std::ios::binary) << std::string(500000, 'f');
  ScriptedPrompts prompts({"Enter", "Esc"});
  install::InstallRun run(prompts);
  Source(run);
  run.state.TargetPath = "B:\\";
  EXPECT_EQ(install::InstallPlainToFloppies(run, "B:\\"), StepResult::kAborted);
  EXPECT_EQ(prompts.Log(), (std::vector<std::string>{"prepared B:\\", "prepared again B:\\"}));
  EXPECT_TRUE(run.state.Incomplete);
}

TEST_F(PlanTest, OnALargeFloppyEveryFileGoesOnceAndTheInstallationIsComplete) {
  // No answers are scripted, so any question fails the test. A 720K disk counts as large and takes
  // the whole package without a change of disk.
  ScriptedPrompts prompts;
  install::InstallRun run(prompts);
  Source(run);
  run.state.TargetPath = "B:\\";
  EXPECT_EQ(install::InstallPlainToFloppies(run, "B:\\"), StepResult::kDone);
  EXPECT_FALSE(run.state.Incomplete);
  EXPECT_TRUE(prompts.Log().empty());
  for (std::string_view name : install::kPackageFiles)
    EXPECT_EQ(testing_support::ReadFile(Floppy() / std::string(name)),
              testing_support::ReadFile(Dist() / std::string(name)))
        << name;
}

TEST_F(PlanTest, TheDispatcherAsksForTheCorrectSourceUntilItHasTheArchivesOrTheUserGivesUp) {
  // The archive form in the current directory (C:\), but not in the source.
  std::ofstream(fs::path(temp_.path()) / "c" / "KLXMAIN.EXE") << "x";
  std::ofstream(fs::path(temp_.path()) / "c" / "KLXUTIL.EXE") << "x";
  ScriptedPrompts prompts({"Enter", "Esc"});
  install::InstallRun run(prompts);
  Source(run);
  EXPECT_EQ(install::InstallPackage(run, "C:\\DIET\\"), StepResult::kAborted);
  // An entry joins the three lines of a message with bars, so here the first two are empty. The
  // message is shown again before the second prompt with different spacing, and the comparison is
  // exact.
  EXPECT_EQ(prompts.Log(),
            (std::vector<std::string>{"show || Installing files...", "correct disk C:\\DIST\\",
                                      "show || Installing files ... ", "correct disk C:\\DIST\\"}));
  EXPECT_FALSE(fs::exists(Diet() / "NOTICE.DOC"));
}

TEST_F(PlanTest, WithNoDistributionTheDispatcherSaysSoAndStops) {
  ScriptedPrompts prompts;
  install::InstallRun run(prompts);
  Source(run);
  EXPECT_EQ(install::InstallPackage(run, "C:\\DIET\\"), StepResult::kAborted);
  EXPECT_EQ(prompts.Log(),
            (std::vector<std::string>{"show || Installing files...",
                                      "show | Missing files. INSTALL is aborted| Press any key... ",
                                      "wait"}));
}

}  // namespace
}  // namespace install_test
