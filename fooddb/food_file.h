// Reading, appending and writing the food database and its resource file through the disk
// services: whole records only, in file order.
#pragma once

#include <cstdint>

#include "fooddb/food_record.h"
#include "platform/disk.h"

namespace fooddb {

// The names the programs use; names match without regard to letter case.
inline constexpr const char* kDatabaseName = "Meal.DAT";
inline constexpr const char* kResourceName = "Meal.Res";

// Reads the next record. At the end of the file (also before a trailing part of a record,
// which is never read) `got` is false and the result kDiskOk.
pc::DiskResult ReadFoodRecord(pc::DiskFile file, FoodRecord* record, bool* got);
// Sets the position to the record count, then writes the records one after another.
pc::DiskResult AppendFoodRecords(pc::DiskFile file, const FoodRecord* records, std::uint32_t count);
// Writes the entry at the position of a file opened with record size kResourceEntryBytes.
pc::DiskResult WriteResourceEntry(pc::DiskFile file, const ResourceEntry& entry);

}  // namespace fooddb
