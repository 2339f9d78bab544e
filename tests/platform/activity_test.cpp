// Unit tests of the drive activity counts: what each file operation counts, once per file,
// and the reason a refused write is given.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/activity.h"
#include "platform/dos/disk.h"
#include "platform/dos/faults.h"
#include "platform/machine/machine.h"
#include "tests/support/files.h"

namespace {

// Zero-based drive numbers, used both as the index into activity.drives and as the bit position in
// the mask that TakeDrivesUsed returns, so C: is bit 2, value 4.
constexpr int kA = 0;
constexpr int kB = 1;
constexpr int kC = 2;

// A: a write-protected 360K image holding OLD.TXT, B: a directory disk and an empty slot,
// C: a hard disk holding RO.TXT (read-only) and OLD.TXT.
class ActivityTest : public ::testing::Test {
 protected:
  // Runs before each test and again for every row of the case table, so it has to rebuild the
  // whole state. A failed ASSERT here leaves only this function; the table loop would carry on.
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    std::string c = dir_.Path() + "/c";
    std::string b = dir_.Path() + "/b";
    std::string image = dir_.Path() + "/a.img";
    // Made anew for every case of a table.
    for (const std::string& path : {c, b, image}) std::filesystem::remove_all(path);
    mkdir(c.c_str(), 0755);
    mkdir(b.c_str(), 0755);
    std::ofstream(c + "/RO.TXT") << "read only";
    std::ofstream(c + "/OLD.TXT") << "old";
    chmod((c + "/RO.TXT").c_str(), 0444);
    std::string error;
    ASSERT_TRUE(pc::ConfigureDrives({"A=" + image + ":360K", "B=" + b + ",-:360K", "C=" + c},
                                    "C:\\", &error))
        << error;
    // OLD.TXT has to go in through the platform's own calls while the image is still writable; the
    // chmod to 0444 comes after the close.
    pc::DiskFile f;
    ASSERT_EQ(pc::CreateFile("A:\\OLD.TXT", 1, &f), pc::kDiskOk);
    ASSERT_EQ(pc::WriteRecords(f, "old", 3, nullptr), pc::kDiskOk);
    ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
    chmod(image.c_str(), 0444);
    // Reset last: creating and writing OLD.TXT above is itself activity on A: and would otherwise
    // show up in the counts.
    pc::Machine()->activity = pc::ActivitySharedState{};
  }

  const pc::DriveActivity& On(int drive) const { return pc::Machine()->activity.drives[drive]; }

  testing_support::TempDir dir_;
};

// Creates `path`, writes `writes` blocks of 100 bytes and closes it.
void WriteFile(const std::string& path, int writes) {
  pc::DiskFile f;
  // A refused create is the expected outcome in several cases, so it ends quietly here and the
  // counts tell the result.
  if (pc::CreateFile(path, 1, &f) != pc::kDiskOk) return;
  char block[100] = {};
  // Results are ignored and the loop goes on after a failure, so a repeated refusal of the same
  // file can be shown to count once.
  for (int i = 0; i < writes; ++i) pc::WriteRecords(f, block, sizeof block, nullptr);
  pc::CloseFile(&f);
}

// Filled by position, in the table and from the machine alike: {1, 1, 0, 0, 0, 0, 0} is one file
// created and written, with no refusals.
struct Expected {
  std::uint32_t created, written, erased;
  std::uint32_t protect, full, not_ready, denied;
};

// Only the counts of `drive` are compared after `run`; activity on other drives goes unchecked.
struct Case {
  const char* name;
  int drive;
  std::function<void()> run;
  Expected counts;
};

TEST_F(ActivityTest, EachOperationCountsOnceWithItsReason) {
  const std::vector<Case> cases = {
      {"written in three calls", kC, [] { WriteFile("C:\\NEW.TXT", 3); }, {1, 1, 0, 0, 0, 0, 0}},
      {"created, never written", kC, [] { WriteFile("C:\\EMPTY.TXT", 0); }, {1, 0, 0, 0, 0, 0, 0}},
      {"erased", kC, [] { pc::EraseFile("C:\\OLD.TXT"); }, {0, 0, 1, 0, 0, 0, 0}},
      {"a missing file is no refusal",
       kC,
       [] { pc::EraseFile("C:\\NONE.TXT"); },
       {0, 0, 0, 0, 0, 0, 0}},
      {"a read-only file", kC, [] { WriteFile("C:\\RO.TXT", 1); }, {0, 0, 0, 0, 0, 0, 1}},
      {"a write-protected image", kA, [] { WriteFile("A:\\NEW.TXT", 1); }, {0, 0, 0, 1, 0, 0, 0}},
      {"an old file on a write-protected image, written twice",
       kA,
       [] {
         pc::DiskFile f;
         // Opening succeeds even on the protected image; the refusal comes with the writes, and
         // two of them still give a protect count of 1.
         ASSERT_EQ(pc::OpenFile("A:\\OLD.TXT", 1, &f), pc::kDiskOk);
         pc::WriteRecords(f, "new", 3, nullptr);
         pc::WriteRecords(f, "new", 3, nullptr);
         pc::CloseFile(&f);
       },
       {0, 0, 0, 1, 0, 0, 0}},
      {"erasing on a write-protected image",
       kA,
       [] { pc::EraseFile("A:\\OLD.TXT"); },
       {0, 0, 0, 1, 0, 0, 0}},
      {"no disk in the drive",
       kB,
       [] {
         std::string error;
         // Slots count from 1: the directory disk is the first and the "-" entry, the empty one,
         // is the second.
         ASSERT_TRUE(pc::InsertDisk('B', 2, &error)) << error;
         WriteFile("B:\\NEW.TXT", 1);
       },
       {0, 0, 0, 0, 0, 1, 0}},
      {"a drive that fills up",
       kC,
       [] {
         pc::FaultSetting full;
         std::string error;
         ASSERT_TRUE(pc::ParseFaultSetting("full:C:150", &full, &error)) << error;
         ASSERT_TRUE(pc::ArmFault(full));
         WriteFile("C:\\BIG.TXT", 3);
         // Disarmed so that the full drive cannot carry over into whatever runs next.
         pc::ClearFaults();
       },
       {1, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back files that an earlier row erased or added and zeroes the counts, so each row is
    // measured alone.
    SetUp();
    c.run();
    const pc::DriveActivity& a = On(c.drive);
    using W = pc::WriteRefusal;
    Expected got{a.created,
                 a.written,
                 a.erased,
                 a.refused[static_cast<int>(W::kWriteProtected)],
                 a.refused[static_cast<int>(W::kFull)],
                 a.refused[static_cast<int>(W::kNotReady)],
                 a.refused[static_cast<int>(W::kDenied)]};
    EXPECT_EQ(got.created, c.counts.created);
    EXPECT_EQ(got.written, c.counts.written);
    EXPECT_EQ(got.erased, c.counts.erased);
    EXPECT_EQ(got.protect, c.counts.protect) << "write-protected";
    EXPECT_EQ(got.full, c.counts.full) << "full";
    EXPECT_EQ(got.not_ready, c.counts.not_ready) << "not ready";
    EXPECT_EQ(got.denied, c.counts.denied) << "access denied";
  }
}

TEST_F(ActivityTest, TheDrivesUsedAreTakenOnce) {
  // Drops marks left from before, so the mask below holds only the two calls that follow.
  pc::TakeDrivesUsed();
  pc::SearchRec found;
  // B: is an empty directory here, so the search marks the drive as used without finding a file.
  pc::FindFirst("B:\\*.*", pc::kAttrAny, &found);
  pc::DiskFree();  // the current drive, C:
  // The mask is 2 | 4 = 6, with the bit for A: clear; taking it also clears it, hence 0 on the
  // second call.
  EXPECT_EQ(pc::TakeDrivesUsed(), (1u << kB) | (1u << kC));
  EXPECT_EQ(pc::TakeDrivesUsed(), 0u);
}

}  // namespace
