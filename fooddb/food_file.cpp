// Record access to MEAL.DAT and MEAL.RES over the disk services.
#include "fooddb/food_file.h"

namespace fooddb {

static_assert(sizeof(FoodRecord) == kFoodRecordBytes, "a FoodRecord is its bytes");

pc::DiskResult ReadFoodRecord(pc::DiskFile file, FoodRecord* record, bool* got) {
  std::uint32_t n = 0;
  pc::DiskResult r = pc::ReadRecords(file, record->bytes.data(), 1, &n);
  *got = r == pc::kDiskOk && n == 1;
  return r;
}

pc::DiskResult AppendFoodRecords(pc::DiskFile file, const FoodRecord* records, std::uint32_t count) {
  std::int32_t size = 0;
  pc::DiskResult r = pc::FileSize(file, &size);
  if (r == pc::kDiskOk) r = pc::Seek(file, size);
  // FoodRecords lie back to back with nothing between them: one write takes them all.
  if (r == pc::kDiskOk && count > 0) r = pc::WriteRecords(file, records, count, nullptr);
  return r;
}

pc::DiskResult WriteResourceEntry(pc::DiskFile file, const ResourceEntry& entry) {
  auto bytes = EncodeEntry(entry);
  return pc::WriteRecords(file, bytes.data(), 1, nullptr);
}

}  // namespace fooddb
