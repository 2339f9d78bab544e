// The directory name index under churn: names that come and go in one directory.
#include "platform/dos/name_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace {

using pc::disk_internal::CaseVariants;
using pc::disk_internal::IndexedNameSlots;

// 100,000 names created and deleted, 100 at a time, looked up between, in a directory large
// enough to be indexed: every deleted name is forgotten, and the index holds no more slots than
// the directory's largest size needs.
TEST(NameIndex, ForgetsDeletedNamesAndStaysBoundedUnderChurn) {
  testing_support::TempDir dir;
  const std::string& d = dir.Path();
  constexpr int kKept = 200;
  for (int i = 0; i < kKept; ++i) dir.Write("KEEP" + std::to_string(i), "");
  std::vector<std::string> variants;
  ASSERT_TRUE(CaseVariants(d, "keep0", &variants));
  ASSERT_GT(IndexedNameSlots(d), 0u) << "no index for " << d;
  constexpr int kRounds = 1000;
  constexpr int kNamesAtOnce = 100;
  for (int round = 0; round < kRounds; ++round) {
    std::string prefix = "f" + std::to_string(round) + "_";
    for (int i = 0; i < kNamesAtOnce; ++i) {
      int fd = open((d + "/" + prefix + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    ASSERT_TRUE(CaseVariants(d, "F" + std::to_string(round) + "_7", &variants));
    ASSERT_EQ(variants, std::vector<std::string>{prefix + "7"}) << "round " << round;
    for (int i = 0; i < kNamesAtOnce; ++i)
      ASSERT_EQ(unlink((d + "/" + prefix + std::to_string(i)).c_str()), 0);
    ASSERT_TRUE(CaseVariants(d, "F" + std::to_string(round) + "_7", &variants));
    ASSERT_TRUE(variants.empty()) << "round " << round << ": " << variants[0] << " is deleted";
  }
  // Slots are reused: 300 names and their buckets, not 100,000.
  EXPECT_LE(IndexedNameSlots(d), 4u * (kKept + kNamesAtOnce));
}

}  // namespace
