// Reading, appending and writing the two files through the disk services.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fooddb/food_file.h"
#include "platform/machine/machine.h"
#include "tests/support/files.h"

namespace {

// Runs the food file routines on real files in a temporary directory mounted as drive C. Input is
// written straight to the host directory or built in memory, the routines work through an open
// pc::DiskFile, and written files are compared byte for byte after CloseFile. Food records are 116
// bytes and resource entries 3, the sizes passed when a file is opened or created.
class FoodFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    ASSERT_FALSE(dir_.Path().empty());
    std::string error;
    ASSERT_TRUE(pc::ConfigureDrives({"C=" + dir_.Path()}, "C:\\", &error)) << error;
  }
  std::string ReadHost(const std::string& name) {
    return testing_support::ReadFile(dir_.File(name));
  }
  testing_support::TempDir dir_;
};

// Fills a record with one letter per n, so a misplaced record is easy to spot. Bytes 103 and 104
// hold the number, low byte first; the high byte is fixed at 0, so n must stay below 256.
std::string RecordBytes(int n) {
  std::string r(116, static_cast<char>('a' + n));
  r[103] = static_cast<char>(n);
  r[104] = 0;
  return r;
}

TEST_F(FoodFileTest, ReadsWholeRecordsAndAppendsOverATrailingPart) {
  dir_.Write("MEAL.DAT", RecordBytes(0) + RecordBytes(1) + RecordBytes(2) + std::string(50, 'z'));
  pc::DiskFile f;
  ASSERT_EQ(pc::OpenFile(fooddb::kDatabaseName, 116, &f), pc::kDiskOk);
  fooddb::FoodRecord records[5];
  std::uint32_t got = 0;
  ASSERT_EQ(fooddb::ReadFoodRecords(f, records, 5, &got), pc::kDiskOk);
  EXPECT_EQ(got, 3u);  // the 50 bytes at the end are no record
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fooddb::RecordNumber(records[i]), i);
  // At the end of the file the read still succeeds; a count of 0 is what marks the end.
  EXPECT_EQ(fooddb::ReadFoodRecords(f, records, 5, &got), pc::kDiskOk);
  EXPECT_EQ(got, 0u);
  fooddb::FoodRecord added[2];
  for (int i = 0; i < 2; ++i) {
    std::string bytes = RecordBytes(3 + i);
    std::copy(bytes.begin(), bytes.end(), added[i].bytes.begin());
  }
  // Moving to the start shows that the append finds its own place: after the last whole record, at
  // byte 3 * 116 = 348, over the 50 z's.
  ASSERT_EQ(pc::Seek(f, 0), pc::kDiskOk);
  ASSERT_EQ(fooddb::AppendFoodRecords(f, added, 2), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += RecordBytes(i);
  EXPECT_EQ(ReadHost("MEAL.DAT"), expected);
}

TEST_F(FoodFileTest, ScanForUserCreatedFindsEveryMatchAcrossBlockEdges) {
  // Over two blocks of the reader (1,130 records each), with other values (0, 2) between the
  // matches and a trailing part that is no record: matches at both edges of a block, and
  // matches that leave the blocks' first records out (which a scan must check too).
  constexpr int kRecords = 2500;
  const std::vector<std::vector<int>> placements = {
      {0, 1129, 1130, 1131, 2259, 2260, 2499},
      {5, 1129, 1131, 2259, 2261, 2498},
  };
  for (const std::vector<int>& wanted : placements) {
    std::string bytes;
    for (int i = 0; i < kRecords; ++i) {
      std::string r = RecordBytes(i % 20);
      r[102] = static_cast<char>(i % 3 == 2 ? 2 : 0);
      if (std::find(wanted.begin(), wanted.end(), i) != wanted.end()) r[102] = 1;
      r[103] = static_cast<char>(i & 0xFF);
      r[104] = static_cast<char>(i >> 8);
      bytes += r;
    }
    dir_.Write("MEAL.DAT", bytes + std::string(50, 'z'));
    pc::DiskFile f;
    ASSERT_EQ(pc::OpenFile(fooddb::kDatabaseName, 116, &f), pc::kDiskOk);
    std::vector<int> found;
    {
      fooddb::FoodRecordBlocks records(f);
      while (const fooddb::FoodRecord* r = records.NextWithUserCreated(1))
        found.push_back(fooddb::RecordNumber(*r));
      EXPECT_EQ(records.Result(), pc::kDiskOk);
      EXPECT_EQ(records.NextWithUserCreated(1), nullptr);
    }
    EXPECT_EQ(found, wanted);
    ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  }
}

TEST_F(FoodFileTest, ResourceEntriesAreNumberThenFlagInRecordOrder) {
  // More records than one batch of the writer, so the batches must join up in order.
  std::vector<fooddb::FoodRecord> records(600);
  std::string expected;
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].bytes[102] = static_cast<std::uint8_t>(i % 2);
    fooddb::SetRecordNumber(records[i], static_cast<std::uint16_t>(0x1234 + i));
    // The expected bytes are built by hand, low byte of the number first, without the encoder
    // under test.
    auto n = static_cast<std::uint16_t>(0x1234 + i);
    expected += static_cast<char>(n & 0xFF);
    expected += static_cast<char>(n >> 8);
    expected += static_cast<char>(i % 2);
  }
  pc::DiskFile f;
  ASSERT_EQ(pc::CreateFile(fooddb::kResourceName, 3, &f), pc::kDiskOk);
  std::uint32_t written = 0;
  ASSERT_EQ(fooddb::WriteResourceEntries(f, records.data(), 600, &written), pc::kDiskOk);
  EXPECT_EQ(written, 600u);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  EXPECT_EQ(ReadHost("Meal.Res"), expected);
  // Pins the first entry to literal bytes: 0x1234 is 34 12, then flag 0. The length is given
  // because the entry ends in a NUL.
  EXPECT_EQ(expected.substr(0, 3), std::string("\x34\x12\x00", 3));
}

}  // namespace
