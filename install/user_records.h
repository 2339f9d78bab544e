// Keeping the food records a user created across a re-installation: found in the old MEAL.DAT
// before it is replaced, kept in the installer's memory, appended to the new one afterwards.
#pragma once

#include <string_view>

#include "fooddb/food_record.h"

namespace install {

// One kept record in UserRecordList, in the order of the old database.
struct UserRecordNode {
  fooddb::FoodRecord record;
  UserRecordNode* next = nullptr;
};

// The kept records, first to last; State.UserRecordCount is its length.
const UserRecordNode* UserRecordList();

// The kept records also wait in the target, in MEAL.KPT (plain food records, in order), from
// their search until they are back in MEAL.DAT: an installation that is cut off in between
// (power, a kill) loses none of them. The next search there finds that file and keeps its
// records too, less those already (again) in MEAL.DAT.
inline constexpr const char* kKeptRecordsName = "MEAL.KPT";

bool HasFoodDatabase(std::string_view directory);
// `failed` is true when the old database could not be read whole (or its records kept): the
// plan then stops before anything is replaced.
void CollectUserRecords(std::string_view directory, bool& failed);
void AppendUserRecords(std::string_view directory);
// What every plan does before it replaces the database: OldDatabaseFound from HasFoodDatabase,
// then the search when there is one. False when the search failed and the plan must stop.
bool KeepUserRecords(std::string_view target);
// The records need no adding back (the old database was never touched): MEAL.KPT goes.
void ForgetKeptRecords(std::string_view directory);

}  // namespace install
