// Reading, appending and writing the two files through the disk services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fooddb/food_file.h"
#include "platform/machine.h"

namespace {

class FoodFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    char pattern[] = "/tmp/kalorix-fooddb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string error;
    ASSERT_TRUE(pc::ConfigureDrives({"C=" + dir_}, "C:\\", &error)) << error;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  void WriteHost(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }
  std::string ReadHost(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

std::string RecordBytes(int n) {
  std::string r(116, static_cast<char>('a' + n));
  r[103] = static_cast<char>(n);
  r[104] = 0;
  return r;
}

TEST_F(FoodFileTest, ReadsWholeRecordsAndAppendsOverATrailingPart) {
  WriteHost("MEAL.DAT", RecordBytes(0) + RecordBytes(1) + RecordBytes(2) + std::string(50, 'z'));
  pc::DiskFile f;
  ASSERT_EQ(pc::OpenFile(fooddb::kDatabaseName, 116, &f), pc::kDiskOk);
  fooddb::FoodRecord record;
  bool got = false;
  int read = 0;
  while (fooddb::ReadFoodRecord(f, &record, &got) == pc::kDiskOk && got) {
    EXPECT_EQ(fooddb::RecordNumber(record), read);
    ++read;
  }
  EXPECT_EQ(read, 3);  // the 50 bytes at the end are no record
  fooddb::FoodRecord added[2];
  for (int i = 0; i < 2; ++i) {
    std::string bytes = RecordBytes(3 + i);
    std::copy(bytes.begin(), bytes.end(), added[i].bytes.begin());
  }
  ASSERT_EQ(pc::Seek(f, 0), pc::kDiskOk);
  ASSERT_EQ(fooddb::AppendFoodRecords(f, added, 2), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += RecordBytes(i);
  EXPECT_EQ(ReadHost("MEAL.DAT"), expected);
}

TEST_F(FoodFileTest, ResourceEntriesAreNumberThenFlag) {
  pc::DiskFile f;
  ASSERT_EQ(pc::CreateFile(fooddb::kResourceName, 3, &f), pc::kDiskOk);
  ASSERT_EQ(fooddb::WriteResourceEntry(f, {0x1234, 1}), pc::kDiskOk);
  ASSERT_EQ(fooddb::WriteResourceEntry(f, {0xFF00, 7}), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  EXPECT_EQ(ReadHost("Meal.Res"), std::string("\x34\x12\x01\x00\xFF\x07", 6));
}

}  // namespace
