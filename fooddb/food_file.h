// Reading, appending and writing the food database and its resource file through the disk
// services: whole records only, in file order.
#pragma once

#include <cstdint>

#include "fooddb/food_record.h"
#include "platform/dos/disk.h"

namespace fooddb {

// The names the programs use; names match without regard to letter case.
inline constexpr const char* kDatabaseName = "Meal.DAT";
inline constexpr const char* kResourceName = "Meal.Res";

// Reads up to `count` records at the position; `got` counts the whole records read. Fewer
// than `count` only at the end of the file: a trailing part of a record is never read.
pc::DiskResult ReadFoodRecords(pc::DiskFile file, FoodRecord* records, std::uint32_t count,
                               std::uint32_t* got);
// The records of a file from its position on, one at a time for the caller, read in blocks
// larger than the disk services' 64 KiB buffer and so straight into this memory: a record costs
// a pointer, not a call and a copy. Large (about 128 KiB): for the stack of a search.
class FoodRecordBlocks {
 public:
  explicit FoodRecordBlocks(pc::DiskFile file) : file_(file) {}
  // The next whole record; null after the last one or a failed read (then Result says which).
  const FoodRecord* Next() { return next_ < got_ ? &block_[next_++] : NextBlock(); }
  // As Next, passing over the records whose UserCreated byte is not `value`: a search that
  // wants few of a million records scans the block for them, with nothing else per record.
  const FoodRecord* NextWithUserCreated(std::uint8_t value);
  // kDiskOk, or the failure of the read that ended the records.
  pc::DiskResult Result() const { return result_; }

 private:
  static constexpr std::uint32_t kBlockRecords = 1130;  // 131,080 bytes
  const FoodRecord* NextBlock();

  pc::DiskFile file_;
  pc::DiskResult result_ = pc::kDiskOk;
  bool ended_ = false;
  std::uint32_t next_ = 0;
  std::uint32_t got_ = 0;
  FoodRecord block_[kBlockRecords];
};

// Sets the position to the record count, then writes the records one after another.
pc::DiskResult AppendFoodRecords(pc::DiskFile file, const FoodRecord* records, std::uint32_t count);
// Writes the entries of `count` records, in order, at the position of a file opened with
// record size kResourceEntryBytes. `written` counts the entries that reached the file.
pc::DiskResult WriteResourceEntries(pc::DiskFile file, const FoodRecord* records,
                                    std::uint32_t count, std::uint32_t* written);

}  // namespace fooddb
