// Field decoding of food records and resource entries.
#include "fooddb/food_record.h"

namespace fooddb {

std::string_view FoodName(const FoodRecord& record) {
  std::size_t length = record.bytes[kNameLengthOffset];
  if (length > kNameCapacity) length = kNameCapacity;
  return {reinterpret_cast<const char*>(record.bytes.data() + kNameOffset), length};
}

bool FoodNameIs(const FoodRecord& record, std::string_view name) {
  // The stored length counts, not the clamped one: a damaged length matches no name.
  if (record.bytes[kNameLengthOffset] != name.size()) return false;
  return FoodName(record) == name;
}

void SetRecordNumber(FoodRecord& record, std::uint16_t number) {
  record.bytes[kRecordNumberOffset] = static_cast<std::uint8_t>(number & 0xFF);
  record.bytes[kRecordNumberOffset + 1] = static_cast<std::uint8_t>(number >> 8);
}

bool SameFoodExceptNumber(const FoodRecord& a, const FoodRecord& b) {
  for (std::size_t i = 0; i < kFoodRecordBytes; ++i) {
    if (i != kRecordNumberOffset && i != kRecordNumberOffset + 1 && a.bytes[i] != b.bytes[i])
      return false;
  }
  return true;
}

ResourceEntry DecodeEntry(const std::uint8_t* bytes) {
  return {static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)), bytes[2]};
}

}  // namespace fooddb
