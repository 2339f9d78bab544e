// Food record fields and resource entries, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "fooddb/food_record.h"

namespace {

// Checks the accessors of a food record against raw byte positions. Patterned fills byte i with i
// * 7 + 3, cut to 8 bits, so neighbouring bytes differ and a field read from the wrong offset
// gives a wrong value; each test then sets just the bytes it studies.
fooddb::FoodRecord Patterned() {
  fooddb::FoodRecord r;
  for (std::size_t i = 0; i < r.bytes.size(); ++i)
    r.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return r;
}

TEST(FoodRecord, FieldsAtTheirOffsetsLittleEndian) {
  fooddb::FoodRecord r = Patterned();
  r.bytes[102] = 1;
  // The low byte comes first: 18 * 256 + 52 = 4660, which is 0x1234.
  r.bytes[103] = 52;
  r.bytes[104] = 18;
  EXPECT_EQ(fooddb::UserCreated(r), 1);
  EXPECT_EQ(fooddb::RecordNumber(r), 0x1234);
  auto entry = fooddb::EncodeEntry(fooddb::EntryFor(r));
  EXPECT_EQ(entry[0], 52);
  EXPECT_EQ(entry[1], 18);
  EXPECT_EQ(entry[2], 1);
  auto back = fooddb::DecodeEntry(entry.data());
  EXPECT_EQ(back.record_number, 0x1234);
  EXPECT_EQ(back.user_created, 1);
}

TEST(FoodRecord, SettingTheNumberTouchesOnlyItsTwoBytes) {
  fooddb::FoodRecord before = Patterned();
  fooddb::FoodRecord after = before;
  fooddb::SetRecordNumber(after, 65535);
  for (std::size_t i = 0; i < fooddb::kFoodRecordBytes; ++i) {
    if (i == 103 || i == 104) continue;
    EXPECT_EQ(after.bytes[i], before.bytes[i]) << "byte " << i;
  }
  EXPECT_EQ(after.bytes[103], 0xFF);
  EXPECT_EQ(after.bytes[104], 0xFF);
  // A position past 65535 keeps its low 16 bits.
  fooddb::SetRecordNumber(after, static_cast<std::uint16_t>(65536));
  EXPECT_EQ(fooddb::RecordNumber(after), 0);
}

TEST(FoodRecord, NamesCompareExactly) {
  fooddb::FoodRecord r = Patterned();
  // Byte 0 is the length and the characters follow; the bytes after them keep the pattern, so
  // reading past the length would spoil the match.
  r.bytes[0] = 13;
  std::memcpy(r.bytes.data() + 1, "whale blubber", 13);
  EXPECT_EQ(fooddb::FoodName(r), "whale blubber");
  EXPECT_TRUE(fooddb::FoodNameIs(r, "whale blubber"));
  for (const char* other : {"Whale blubber", "whale blubber ", "whale blubbe", ""})
    EXPECT_FALSE(fooddb::FoodNameIs(r, other)) << other;
  r.bytes[0] = 250;  // damaged: read no further than the name's room
  EXPECT_EQ(fooddb::FoodName(r).size(), fooddb::kNameCapacity);
  // The stored length of 250 still counts in the comparison, so the record does not match even the
  // shortened name read from it.
  EXPECT_FALSE(fooddb::FoodNameIs(r, fooddb::FoodName(r)));
}

}  // namespace
