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
// Sets the position to the record count, then writes the records one after another.
pc::DiskResult AppendFoodRecords(pc::DiskFile file, const FoodRecord* records, std::uint32_t count);
// Writes the entries of `count` records, in order, at the position of a file opened with
// record size kResourceEntryBytes. `written` counts the entries that reached the file.
pc::DiskResult WriteResourceEntries(pc::DiskFile file, const FoodRecord* records,
                                    std::uint32_t count, std::uint32_t* written);

}  // namespace fooddb
