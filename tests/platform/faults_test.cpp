// Fault injection in the platform services: the setting syntax, which point fails with what, the
// counts, and a drive that fills up part-way through a write.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/disk.h"
#include "platform/dos/faults.h"
#include "platform/dos/heap.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"
#include "tests/support/files.h"

namespace {

TEST(FaultSettingTest, ParsesEveryFormAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool ok;
    pc::FaultKind kind;
    std::uint32_t at;
    bool and_after;
    std::int32_t code;
  };
  // The number names the point that fails, counted from 1; "+" adds the later ones and "=" asks
  // for a result. So run:2+=11 fails the second run and those after it with 11. Code 0 stands for
  // none given, and asking for it, as write:1=0 does, is refused.
  const Case cases[] = {
      {"write:7", true, pc::FaultKind::kWrite, 7, false, 0},
      {"open:1+", true, pc::FaultKind::kOpen, 1, true, 0},
      {"read:3=21", true, pc::FaultKind::kRead, 3, false, 21},
      {"run:2+=11", true, pc::FaultKind::kRunProgram, 2, true, 11},
      {"alloc:5", true, pc::FaultKind::kAllocate, 5, false, 0},
      {"close:2", true, pc::FaultKind::kClose, 2, false, 0},
      {"write:0", false, {}, 0, false, 0},
      {"write:", false, {}, 0, false, 0},
      {"write:x", false, {}, 0, false, 0},
      {"erase:1", false, {}, 0, false, 0},
      {"write:1=0", false, {}, 0, false, 0},
      {"write", false, {}, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    pc::FaultSetting setting;
    std::string error;
    ASSERT_EQ(pc::ParseFaultSetting(c.text, &setting, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_FALSE(setting.fill);
    EXPECT_EQ(setting.kind, c.kind);
    EXPECT_EQ(setting.at, c.at);
    EXPECT_EQ(setting.and_after, c.and_after);
    EXPECT_EQ(setting.code, c.code);
  }
  // The other form limits the space on a drive. Its letter may be lower case and becomes a number
  // counted from A = 0, so c gives 2.
  pc::FaultSetting setting;
  std::string error;
  ASSERT_TRUE(pc::ParseFaultSetting("full:c:1234", &setting, &error)) << error;
  EXPECT_TRUE(setting.fill);
  EXPECT_EQ(setting.drive, 2);
  EXPECT_EQ(setting.fill_bytes, 1234);
  // In turn: no size, two letters, a digit for the letter, a size below zero and an empty size.
  for (const char* bad : {"full:C", "full:CC:1", "full:1:5", "full:C:-1", "full:C:"})
    EXPECT_FALSE(pc::ParseFaultSetting(bad, &setting, &error)) << bad;
}

// Armed faults and their counts belong to the pc services, not to the fixture, so TearDown clears
// them or they would reach the next test in the same process. The temporary directory is C: and
// its root the current directory, so bare names land there.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    ASSERT_FALSE(dir_.Path().empty());
    std::string error;
    ASSERT_TRUE(pc::ConfigureDrives({"C=" + dir_.Path()}, "C:\\", &error)) << error;
  }
  void TearDown() override {
    pc::ClearFaults();
    pc::SetHeapLimitBytes(0);
  }
  // Arming starts the counting but does not restart it: after open:1 has failed an open, open:2
  // hits the very next one. A test that wants to count from 1 again calls ClearFaults first.
  void Arm(const char* text) {
    pc::FaultSetting setting;
    std::string error;
    ASSERT_TRUE(pc::ParseFaultSetting(text, &setting, &error)) << error;
    ASSERT_TRUE(pc::ArmFault(setting));
  }
  testing_support::TempDir dir_;
};

TEST_F(FaultTest, OnlyTheChosenPointFailsUnlessLaterOnesDoToo) {
  pc::DiskFile f;
  ASSERT_EQ(pc::CreateFile("A.DAT", 4, &f), pc::kDiskOk);
  Arm("write:2");
  const char rec[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(pc::WriteRecords(f, rec, 1, nullptr), pc::kDiskOk);
  // Starting at 99 shows that the failed call sets the count to 0 itself.
  std::uint32_t written = 99;
  EXPECT_EQ(pc::WriteRecords(f, rec, 1, &written), pc::kWriteFault);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(pc::WriteRecords(f, rec, 1, nullptr), pc::kDiskOk);
  std::int32_t size = 0;
  EXPECT_EQ(pc::FileSize(f, &size), pc::kDiskOk);
  // Sizes are in records, of 4 bytes here, so 2 stands for 8 bytes.
  EXPECT_EQ(size, 2);  // the failed write wrote nothing
  EXPECT_EQ(pc::FaultPointsPassed(pc::FaultKind::kWrite), 3u);

  Arm("seek:1+");
  EXPECT_EQ(pc::Seek(f, 0), pc::kSeekFault);
  EXPECT_EQ(pc::Seek(f, 1), pc::kSeekFault);
  EXPECT_EQ(pc::CloseFile(&f), pc::kDiskOk);
}

TEST_F(FaultTest, EachKindFailsWithItsOwnResultOrTheOneAsked) {
  pc::DiskFile f;
  // The file is made before the first Arm, while nothing is counted, so the numbers below start at
  // 1.
  ASSERT_EQ(pc::CreateFile("B.DAT", 1, &f), pc::kDiskOk);
  ASSERT_EQ(pc::WriteRecords(f, "xy", 2, nullptr), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);

  Arm("open:1");
  EXPECT_EQ(pc::OpenFileReadOnly("B.DAT", 1, &f), pc::kAccessDenied);
  Arm("open:2=2");
  EXPECT_EQ(pc::OpenFile("B.DAT", 1, &f), pc::kFileNotFound);
  ASSERT_EQ(pc::OpenFile("B.DAT", 1, &f), pc::kDiskOk);
  Arm("read:1");
  char buffer[2];
  EXPECT_EQ(pc::ReadRecords(f, buffer, 2, nullptr), pc::kReadFault);
  EXPECT_EQ(pc::ReadRecords(f, buffer, 2, nullptr), pc::kDiskOk);
  EXPECT_EQ(pc::CloseFile(&f), pc::kDiskOk);

  Arm("create:1");
  EXPECT_EQ(pc::CreateFile("C.DAT", 1, &f), pc::kAccessDenied);
  Arm("mkdir:1");
  EXPECT_EQ(pc::MakeDir("SUB"), pc::kAccessDenied);
  EXPECT_EQ(pc::MakeDir("SUB"), pc::kDiskOk);
  Arm("chdir:1");
  // SUB exists by now, so this error comes from the fault; the same call then succeeds.
  EXPECT_EQ(pc::ChangeDir("SUB"), pc::kPathNotFound);
  EXPECT_EQ(pc::ChangeDir("SUB"), pc::kDiskOk);
  Arm("free:1");
  EXPECT_EQ(pc::DiskFree(), -1);
  EXPECT_GE(pc::DiskFree(), 0);
  Arm("run:1");
  // The fault strikes before the program is looked for: NOPE.EXE does not exist, yet the first
  // call reports too little memory, and the second finds the file missing.
  EXPECT_EQ(pc::RunProgram("NOPE.EXE", "").error, pc::kNotEnoughMemory);
  EXPECT_EQ(pc::RunProgram("NOPE.EXE", "").error, pc::kFileNotFound);

  // An allocation fails as an exhausted heap does: the handler decides.
  pc::SetHeapErrorHandler([](std::uint16_t) { return 1; });
  // With a handler that returns 1, the failed allocation gives a null pointer that the test can
  // check.
  Arm("alloc:1");
  EXPECT_EQ(pc::AllocateBlock(16), nullptr);
  void* block = pc::AllocateBlock(16);
  EXPECT_NE(block, nullptr);
  pc::ReleaseBlock(block);
  // TearDown does not take the handler away, so the test does it here.
  pc::SetHeapErrorHandler(nullptr);

  // A close fails as a write the host reports late: the buffered bytes never arrive. A file
  // only read has nothing to lose there and is no point.
  pc::ClearFaults();
  // The closes above were counted from the first Arm on; without the ClearFaults before this,
  // point 1 would already have passed.
  Arm("close:1");
  // ChangeDir went to SUB above, so the root has to be named.
  ASSERT_EQ(pc::OpenFileReadOnly("C:\\B.DAT", 1, &f), pc::kDiskOk);
  EXPECT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  ASSERT_EQ(pc::CreateFile("C:\\D.DAT", 1, &f), pc::kDiskOk);
  ASSERT_EQ(pc::WriteRecords(f, "xyz", 3, nullptr), pc::kDiskOk);
  EXPECT_EQ(pc::CloseFile(&f), pc::kWriteFault);
  EXPECT_EQ(testing_support::ReadFile(dir_.File("D.DAT")), "");
}

TEST_F(FaultTest, RecordsAlreadyBufferedAreReadPointsToo) {
  pc::DiskFile f;
  ASSERT_EQ(pc::CreateFile("R.DAT", 4, &f), pc::kDiskOk);
  ASSERT_EQ(pc::WriteRecords(f, "aaaabbbbccccdddd", 4, nullptr), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  ASSERT_EQ(pc::OpenFileReadOnly("R.DAT", 4, &f), pc::kDiskOk);
  char rec[4];
  ASSERT_EQ(pc::ReadRecords(f, rec, 1, nullptr), pc::kDiskOk);  // the whole file is buffered now
  // The read before this is not counted, so the next three are points 1 to 3: the first takes
  // "bbbb", the second fails, and the third still finds "cccc".
  Arm("read:2");
  EXPECT_EQ(pc::ReadRecords(f, rec, 1, nullptr), pc::kDiskOk);
  EXPECT_EQ(pc::ReadRecords(f, rec, 1, nullptr), pc::kReadFault);
  EXPECT_EQ(pc::ReadRecords(f, rec, 1, nullptr), pc::kDiskOk);
  EXPECT_EQ(std::string(rec, 4), "cccc");  // the failed read took nothing
  EXPECT_EQ(pc::FaultPointsPassed(pc::FaultKind::kRead), 3u);
  EXPECT_EQ(pc::CloseFile(&f), pc::kDiskOk);
}

TEST_F(FaultTest, AFillingDriveTakesTheWholeRecordsThatFitThenFails) {
  // Ten bytes hold two records of 4. The 2 bytes left are too few for the third, and also for the
  // single record written next. The close succeeds, since the 8 bytes accepted do fit.
  Arm("full:C:10");
  pc::DiskFile f;
  ASSERT_EQ(pc::CreateFile("D.DAT", 4, &f), pc::kDiskOk);
  const char recs[12] = {};
  std::uint32_t written = 0;
  EXPECT_EQ(pc::WriteRecords(f, recs, 3, &written), pc::kWriteFault);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(pc::WriteRecords(f, recs, 1, &written), pc::kWriteFault);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("D.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8);
  EXPECT_EQ(pc::BytesWrittenToDrive(2), 8);
  EXPECT_NE(pc::FaultReport().find("written C 8\n"), std::string::npos) << pc::FaultReport();
}

TEST_F(FaultTest, ACopyUnderFaultsCountsItsReadsAndWritesAndFailsPartWay) {
  pc::DiskFile in;
  ASSERT_EQ(pc::CreateFile("SRC", 1, &in), pc::kDiskOk);
  std::vector<char> data(10000, 'q');
  ASSERT_EQ(pc::WriteRecords(in, data.data(), 10000, nullptr), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&in), pc::kDiskOk);
  pc::ClearFaults();
  // CopyBytes moves 1000 bytes at a time through the buffer: two rounds complete, the third is
  // read but its write fails, which leaves 2000 bytes moved and 3 reads counted.
  Arm("write:3");
  ASSERT_EQ(pc::OpenFileReadOnly("SRC", 1, &in), pc::kDiskOk);
  pc::DiskFile out;
  ASSERT_EQ(pc::CreateFile("DST", 1, &out), pc::kDiskOk);
  char buffer[1000];
  std::int64_t moved = 0;
  EXPECT_EQ(pc::CopyBytes(in, out, buffer, sizeof buffer, 10000, &moved), pc::kWriteFault);
  EXPECT_EQ(moved, 2000);
  EXPECT_EQ(pc::FaultPointsPassed(pc::FaultKind::kRead), 3u);
  pc::CloseFile(&in);
  pc::CloseFile(&out);
}

TEST_F(FaultTest, NothingIsCountedUntilCountingIsOn) {
  EXPECT_EQ(pc::MakeDir("E"), pc::kDiskOk);
  EXPECT_EQ(pc::FaultPointsPassed(pc::FaultKind::kMakeDir), 0u);
  // Counting works with no fault armed. The directory made before this stays out of it, so the
  // count below is 1, not 2.
  pc::EnableFaultCounting();
  EXPECT_EQ(pc::MakeDir("F"), pc::kDiskOk);
  EXPECT_EQ(pc::FaultPointsPassed(pc::FaultKind::kMakeDir), 1u);
  EXPECT_NE(pc::FaultReport().find("mkdir 1\n"), std::string::npos);
}

}  // namespace
