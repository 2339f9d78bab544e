// Record access to MEAL.DAT and MEAL.RES over the disk services.
#include "fooddb/food_file.h"

#include <algorithm>

namespace fooddb {

static_assert(sizeof(FoodRecord) == kFoodRecordBytes, "a FoodRecord is its bytes");

pc::DiskResult ReadFoodRecords(pc::DiskFile file, FoodRecord* records, std::uint32_t count,
                               std::uint32_t* got) {
  // FoodRecords lie back to back with nothing between them, as in the file.
  return pc::ReadRecords(file, records, count, got);
}

const FoodRecord* FoodRecordBlocks::NextBlock() {
  static_assert(kBlockRecords * kFoodRecordBytes >= 128 * 1024);
  if (ended_) return nullptr;
  next_ = 0;
  got_ = 0;
  result_ = ReadFoodRecords(file_, block_, kBlockRecords, &got_);
  // A short block is the last one.
  ended_ = result_ != pc::kDiskOk || got_ < kBlockRecords;
  if (got_ == 0) return nullptr;
  return &block_[next_++];
}

const FoodRecord* FoodRecordBlocks::NextWithUserCreated(std::uint8_t value) {
  for (;;) {
    std::uint32_t i = next_;
    const std::uint32_t got = got_;
    while (i < got && UserCreated(block_[i]) != value) ++i;
    if (i < got) {
      next_ = i + 1;
      return &block_[i];
    }
    next_ = got;
    const FoodRecord* record = NextBlock();
    if (record == nullptr || UserCreated(*record) == value) return record;
  }
}

pc::DiskResult AppendFoodRecords(pc::DiskFile file, const FoodRecord* records,
                                 std::uint32_t count) {
  std::int32_t size = 0;
  pc::DiskResult r = pc::FileSize(file, &size);
  if (r == pc::kDiskOk) r = pc::Seek(file, size);
  // FoodRecords lie back to back with nothing between them: one write takes them all.
  if (r == pc::kDiskOk && count > 0) r = pc::WriteRecords(file, records, count, nullptr);
  return r;
}

pc::DiskResult WriteResourceEntries(pc::DiskFile file, const FoodRecord* records,
                                    std::uint32_t count, std::uint32_t* written) {
  *written = 0;
  constexpr std::uint32_t kBatch = 256;
  std::uint8_t bytes[kBatch * kResourceEntryBytes];
  while (*written < count) {
    std::uint32_t n = count - *written < kBatch ? count - *written : kBatch;
    for (std::uint32_t i = 0; i < n; ++i) {
      auto entry = EncodeEntry(EntryFor(records[*written + i]));
      std::copy(entry.begin(), entry.end(), bytes + i * kResourceEntryBytes);
    }
    std::uint32_t done = 0;
    pc::DiskResult r = pc::WriteRecords(file, bytes, n, &done);
    *written += done;
    if (r != pc::kDiskOk) return r;
  }
  return pc::kDiskOk;
}

}  // namespace fooddb
