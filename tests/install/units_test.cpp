// The installer's pieces in-process, on a local machine with drives on temporary directories:
// the dialogue's completions, target preparation, the media checks and the copier.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "install/copier.h"
#include "install/dialogue.h"
#include "install/install_state.h"
#include "install/media.h"
#include "install/screen_prompts.h"
#include "install/target.h"
#include "install/user_records.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/heap.h"
#include "tests/console/key_script.h"
#include "tests/install/scripted_prompts.h"
#include "tests/support/display_cells.h"
#include "tests/support/run_machine.h"

namespace install_test {
namespace {

namespace fs = std::filesystem;
using console_test::Ch;
using console_test::KeyScript;

// Checks the installer's pieces one at a time: typed answers, target preparation, space and size
// tests, the copy buffer, the copier and the keeping of user records. B: and C: are host
// directories, but a test has drives only after it calls Drives(), so the dialogue and heap tests
// do without. Questions are answered by a ScriptedPrompts, while the code that reads keys gets
// them from a KeyScript filled before the call. Heap limit and error handler are set for the whole
// process, so the tests that change them put them back at the end.
class InstallUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    pc::ResetConsoleState();
    fs::create_directories(C());
    fs::create_directories(B());
  }
  // May be called again within a test to change the floppy's format. c_suffix goes straight after
  // the directory in the drive's setting, as in ":free=500000".
  void Drives(const std::string& floppy_format = "720K", const std::string& c_suffix = "") {
    std::string error;
    ASSERT_TRUE(pc::ConfigureDrives(
        {"B=" + B().string() + ":" + floppy_format, "C=" + C().string() + c_suffix}, "C:\\",
        &error))
        << error;
  }
  fs::path C() const { return fs::path(temp_.Path()) / "c"; }
  fs::path B() const { return fs::path(temp_.Path()) / "b"; }
  // Drive 0 is the current drive. The tests use this to see that a function which changes
  // directory on the way comes back to where it started.
  std::string CurrentDir() const {
    std::string dir;
    pc::CurrentDir(0, &dir);
    return dir;
  }
  testing_support::TempDir temp_;
};

TEST(FloppyAnswers, NormaliseToADriveForm) {
  struct Case {
    const char* typed;
    const char* target;
  };
  // A bare letter gains ":\" and a letter with a colon gains "\", with the case kept as typed. An
  // empty result means the answer is refused: "AB" has no drive form and "B:X" no backslash after
  // the colon.
  for (Case c : {Case{"b", "b:\\"}, Case{"B:", "B:\\"}, Case{"A:\\", "A:\\"},
                 Case{"A:\\DISK\\", "A:\\DISK\\"}, Case{"AB", ""}, Case{"B:X", ""}}) {
    EXPECT_EQ(install::NormaliseFloppyTarget(c.typed), c.target) << c.typed;
  }
}

TEST_F(InstallUnitTest, SourceAnswersAreCompleted) {
  struct Case {
    const char* typed;  // "" presses Enter on the empty field
    const char* source;
  };
  // An answer without a colon is taken as a drive whatever its length, so "SRC" becomes "SRC:\".
  // Enter alone accepts the default, which gets its final backslash like a typed path.
  for (Case c : {Case{"A", "A:\\"}, Case{"A:", "A:\\"}, Case{"A:\\DISK1", "A:\\DISK1\\"},
                 Case{"SRC", "SRC:\\"}, Case{"a:\\x\\", "a:\\x\\"}, Case{"", "C:\\INSTALL\\"}}) {
    // A new state for each case, since the answer is written over SourceDir and would be the
    // default of the next one.
    install::InstallState state;
    state.SourceDir = "C:\\INSTALL";
    KeyScript keys;
    keys.Type(c.typed).Key(Ch('\r'));
    EXPECT_EQ(install::AskSourceDir(state), install::StepResult::kDone);
    EXPECT_EQ(state.SourceDir, c.source) << c.typed;
  }
  KeyScript keys;
  // Esc drops the typed text and the default alike, so a caller finds an empty source and not the
  // old one.
  keys.Type("A:\\ANYTHING").Key(Ch('\x1B'));
  install::InstallState state;
  state.SourceDir = "C:\\INSTALL";
  EXPECT_EQ(install::AskSourceDir(state), install::StepResult::kAborted);
  EXPECT_TRUE(state.SourceDir.empty());
}

TEST_F(InstallUnitTest, TargetsAreNormalisedAndTheirLastLevelMade) {
  Drives();
  fs::create_directories(C() / "DIET");
  using install::TargetResult;
  struct Case {
    const char* typed;
    const char* normalised;
    TargetResult result;
  };
  // "C:DIET" is taken from the root, not from the current directory. A target with no drive or
  // with two letters before the colon is invalid, yet its normalised text still stays in
  // TargetPath.
  for (Case c : {Case{"C:\\DIET", "C:\\DIET\\", TargetResult::kReady},
                 Case{"C:DIET", "C:\\DIET\\", TargetResult::kReady},
                 Case{"C:", "C:\\", TargetResult::kReady},
                 Case{"C:\\NEW", "C:\\NEW\\", TargetResult::kReady},
                 Case{"DIET", "\\DIET\\", TargetResult::kInvalid},
                 Case{"\\DIET", "\\DIET\\", TargetResult::kInvalid},
                 Case{"CC:\\DIET", "CC:\\DIET\\", TargetResult::kInvalid}}) {
    ScriptedPrompts prompts;  // nothing is asked
    install::InstallRun run(prompts);
    run.state.TargetPath = c.typed;
    EXPECT_EQ(install::PrepareTarget(run), c.result) << c.typed;
    EXPECT_EQ(run.state.TargetPath, c.normalised) << c.typed;
    EXPECT_EQ(CurrentDir(), "C:\\") << c.typed;
  }
  EXPECT_TRUE(fs::is_directory(C() / "NEW"));

  // A path of 67 characters is the longest taken; one of 70 is refused, and no directory cut
  // from it is made.
  ScriptedPrompts prompts;
  install::InstallRun run(prompts);
  // 3 characters for "C:\", 63 for the name and 1 for the final backslash make 67; with 66 letters
  // the same sum gives 70.
  std::string longest = "C:\\" + std::string(63, 'K') + "\\";
  ASSERT_EQ(longest.size(), 67u);
  run.state.TargetPath = longest;
  EXPECT_EQ(install::PrepareTarget(run), TargetResult::kReady);
  EXPECT_TRUE(fs::is_directory(C() / std::string(63, 'K')));
  std::string long_path = "C:\\" + std::string(66, 'L') + "\\";
  ASSERT_EQ(long_path.size(), 70u);
  run.state.TargetPath = long_path;
  EXPECT_EQ(install::PrepareTarget(run), TargetResult::kInvalid);
  // 63 letters is what a name cut back to the limit of 67 would have.
  EXPECT_FALSE(fs::exists(C() / std::string(63, 'L')));
  EXPECT_FALSE(fs::exists(C() / std::string(66, 'L')));
}

TEST_F(InstallUnitTest, ATargetThatCannotBeMadeAsksToLeaveOrTryAgain) {
  Drives();
  fs::create_directories(C() / "DIET");
  ASSERT_EQ(pc::ChangeDir("C:\\DIET"), pc::kDiskOk);
  struct Case {
    const char* typed;
    const char* answer;
    install::TargetResult result;
    const char* path;  // afterwards
  };
  // Only the last level is ever made, so C:\A\B fails while A is missing. Enter leaves the
  // normalised path and reports it invalid, so it can be asked for again; Esc at the unknown drive
  // Q: empties the path.
  for (Case c : {Case{"C:\\A\\B", "Enter", install::TargetResult::kInvalid, "C:\\A\\B\\"},
                 Case{"Q:\\DIET", "Esc", install::TargetResult::kLeft, ""}}) {
    ScriptedPrompts prompts({c.answer});
    install::InstallRun run(prompts);
    run.state.TargetPath = c.typed;
    EXPECT_EQ(install::PrepareTarget(run), c.result) << c.typed;
    EXPECT_EQ(run.state.TargetPath, c.path) << c.typed;
    // The prompt names the path without the final backslash that TargetPath has been given.
    std::string asked = std::string(c.typed);
    EXPECT_EQ(prompts.Log(), std::vector<std::string>{"unable to create " + asked}) << c.typed;
    // The directory current before is current again, also after the failure.
    EXPECT_EQ(CurrentDir(), "C:\\DIET") << c.typed;
  }
}

TEST_F(InstallUnitTest, FreeSpaceAndDiskSizeTestsKeepTheCurrentDirectory) {
  Drives("360K", ":free=500000");
  fs::create_directories(C() / "DIET");
  EXPECT_EQ(install::FreeSpaceTest("C:\\DIET\\", 499999), install::SpaceEnough);
  EXPECT_EQ(install::FreeSpaceTest("C:\\DIET\\", 500000), install::SpaceShort);  // not more
  EXPECT_EQ(install::FreeSpaceTest("C:\\NOWHERE\\", 1), install::SpaceNoAccess);
  EXPECT_EQ(install::FreeSpaceTest("", 1), install::SpaceEnough);  // the current drive
  EXPECT_FALSE(install::IsLargeDisk("B:\\"));                      // 362,496 bytes
  EXPECT_EQ(CurrentDir(), "C:\\");
  // The same directory becomes a larger disk: the answer follows the configured format, not the
  // files on it.
  Drives("720K");
  EXPECT_TRUE(install::IsLargeDisk("B:\\"));  // 730,112 bytes
  EXPECT_FALSE(install::IsLargeDisk("Q:\\"));
  // MEAL.DAT marks the second working disk and says nothing of the first, so the same floppy
  // passes for disk 2 and fails for disk 1.
  std::ofstream(B() / "MEAL.DAT") << "x";
  EXPECT_TRUE(install::HoldsWorkingDisk(2, "B:\\"));
  EXPECT_FALSE(install::HoldsWorkingDisk(1, "B:\\"));
}

TEST_F(InstallUnitTest, TheCopyBufferHalvesUntilTheHeapGivesIt) {
  // With a handler that returns 1, a request that does not fit comes back empty, and the search
  // can go on to the next smaller size.
  pc::SetHeapErrorHandler([](std::uint16_t) { return 1; });
  struct Case {
    std::uint32_t heap;
    std::uint16_t size;  // 0: no buffer
  };
  // The sizes tried run 65534, 32766, 16382, 8190, 4094, 2046. A heap of 40000 bytes gives the
  // second, 3000 the last, and 2000 is below the smallest, so there is no buffer.
  for (Case c : {Case{100000, 65534}, Case{40000, 32766}, Case{3000, 2046}, Case{2000, 0}}) {
    pc::SetHeapLimitBytes(c.heap);
    install::CopyBuffer buffer = install::AllocateCopyBuffer();
    EXPECT_EQ(static_cast<bool>(buffer.block), c.size != 0) << c.heap;
    if (buffer.block) {
      EXPECT_EQ(buffer.size, c.size) << c.heap;
    }
  }
  // 0 lifts the limit and nullptr removes the handler, so later tests in the process start without
  // them.
  pc::SetHeapLimitBytes(0);
  pc::SetHeapErrorHandler(nullptr);
}

TEST_F(InstallUnitTest, CopiesTakeTheirDateAndNeverDestroyTheirSource) {
  Drives();
  fs::create_directories(C() / "DIST");
  fs::create_directories(C() / "DIET");
  // One byte more than the largest copy buffer, 65534, so the last byte needs a second round of
  // reading and writing.
  std::string bytes(65535, 'k');
  bytes[65534] = 'z';
  std::ofstream(C() / "DIST" / "MEAL.IDX", std::ios::binary) << bytes;
  std::ofstream(C() / "DIST" / "EMPTY.DOC", std::ios::binary);
  // DOS file times count in steps of two seconds, so an odd second could not come back unchanged.
  utimbuf stamp{744724800, 744724800};  // 1993-08-07, an even second
  utime((C() / "DIST" / "MEAL.IDX").c_str(), &stamp);
  // The single Y is for the last copy; the first two find no file at the target and ask nothing.
  ScriptedPrompts prompts({"Y"});
  install::InstallRun run(prompts);
  run.state.SourceDir = "C:\\DIST\\";
  EXPECT_EQ(install::CopyFile(run, "C:\\DIET\\MEAL.IDX").outcome, install::CopyOutcome::kCopied);
  EXPECT_EQ(install::CopyFile(run, "C:\\DIET\\EMPTY.DOC").outcome, install::CopyOutcome::kCopied);
  EXPECT_EQ(fs::file_size(C() / "DIET" / "MEAL.IDX"), 65535u);
  EXPECT_EQ(fs::file_size(C() / "DIET" / "EMPTY.DOC"), 0u);
  struct stat st {};
  stat((C() / "DIET" / "MEAL.IDX").c_str(), &st);
  EXPECT_EQ(st.st_mtime, 744724800);

  // The target is the source directory: the overwrite question is answered Y, and the file is
  // left whole.
  EXPECT_EQ(install::CopyFile(run, "C:\\DIST\\MEAL.IDX").outcome, install::CopyOutcome::kKept);
  EXPECT_TRUE(prompts.Asked("overwrite C:\\DIST\\MEAL.IDX"));
  EXPECT_EQ(fs::file_size(C() / "DIST" / "MEAL.IDX"), 65535u);
}

}  // namespace
}  // namespace install_test

namespace install_test {
namespace {

// The kept records must leave the copier its smallest buffer: at the boundary they fit in the
// heap, yet with less than that left the search gives up before anything is replaced.
TEST_F(InstallUnitTest, KeptRecordsMustLeaveTheCopierItsSmallestBuffer) {
  Drives();
  fs::create_directories(C() / "DIET");
  constexpr int kRecords = 5;
  {
    std::ofstream out(C() / "DIET" / "MEAL.DAT", std::ios::binary);
    // Seven records, of which the first five carry the user-created mark. The other two must not
    // be kept, or the heap sums below would not hold.
    for (int i = 0; i < kRecords + 2; ++i) {
      fooddb::FoodRecord r;
      std::string name = "food " + std::to_string(i);
      r.bytes[0] = static_cast<std::uint8_t>(name.size());
      std::copy(name.begin(), name.end(), r.bytes.begin() + 1);
      r.bytes[fooddb::kUserCreatedOffset] = i < kRecords ? 1 : 0;
      out.write(reinterpret_cast<const char*>(r.bytes.data()), fooddb::kFoodRecordBytes);
    }
  }
  pc::Machine()->headless = 1;  // the summary's delay passes at once
  pc::SetHeapErrorHandler([](std::uint16_t) { return 1; });
  // The cost of the five nodes as the heap counts it, with what each block adds to the size asked
  // for.
  const std::uint32_t records = kRecords * pc::BlockCost(sizeof(install::UserRecordNode));
  struct Case {
    std::uint32_t heap;
    bool kept;
  };
  // Room for the nodes and a 2046-byte buffer is just enough. One granule less fails, and so does
  // room for the nodes alone, although the records themselves would fit.
  for (Case c :
       {Case{records + pc::BlockCost(2046), true},
        Case{records + pc::BlockCost(2046) - pc::kBlockGranularity, false}, Case{records, false}}) {
    SCOPED_TRACE(c.heap);
    // The first case leaves this file behind, and the later ones check that none was written.
    fs::remove(C() / "DIET" / "MEAL.KPT");
    pc::SetHeapLimitBytes(c.heap);
    KeyScript keys;
    keys.Key(Ch('x'));
    // The real prompts, since the refusal is read back from the screen below.
    install::ScreenPrompts prompts;
    install::InstallRun run(prompts);
    EXPECT_EQ(install::KeepUserRecords(run, "C:\\DIET\\") == install::StepResult::kDone, c.kept);
    EXPECT_EQ(run.state.Aborted, !c.kept);
    EXPECT_EQ(fs::exists(C() / "DIET" / "MEAL.KPT"), c.kept);
    if (c.kept) {
      // Exactly the nodes are still held, so the room tested for the buffer has been given back.
      EXPECT_EQ(pc::HeapUsedBytes(), records);
    }
    std::string line = testing_support::CellText(7, 8, 63);
    // The message must be there when the records are refused and absent when they are kept;
    // columns 8 to 63 hold its 56 characters.
    EXPECT_EQ(line == " Not enough memory to keep the user-created food records", !c.kept) << line;
    pc::SetHeapLimitBytes(0);
  }
  pc::SetHeapErrorHandler(nullptr);
}

}  // namespace
}  // namespace install_test
