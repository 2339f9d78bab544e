// The records of the food database MEAL.DAT (116-byte FoodRecord) and of its resource file
// MEAL.RES (3-byte ResourceEntry). A record is kept as its bytes, so that everything this system
// does not read passes through unchanged; the fields are decoded one by one, little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace fooddb {

constexpr std::size_t kFoodRecordBytes = 116;
constexpr std::size_t kResourceEntryBytes = 3;

// Offsets of the fields this system reads or writes.
constexpr std::size_t kNameLengthOffset = 0;
constexpr std::size_t kNameOffset = 1;
constexpr std::size_t kNameCapacity = 101;  // the name ends before the user-created byte
constexpr std::size_t kUserCreatedOffset = 102;
constexpr std::size_t kRecordNumberOffset = 103;  // 2 bytes, low byte first

struct FoodRecord {
  std::array<std::uint8_t, kFoodRecordBytes> bytes{};
};

struct ResourceEntry {
  std::uint16_t record_number = 0;
  std::uint8_t user_created = 0;
};

// The name as stored; a length byte above 101 (a damaged record) is read as 101.
std::string_view FoodName(const FoodRecord& record);
// Exact comparison: same length, same characters, letter case significant.
bool FoodNameIs(const FoodRecord& record, std::string_view name);
// Inline, as the entry functions below: searches and conversions ask them of every record.
inline std::uint8_t UserCreated(const FoodRecord& record) {
  return record.bytes[kUserCreatedOffset];
}
inline std::uint16_t RecordNumber(const FoodRecord& record) {
  return static_cast<std::uint16_t>(record.bytes[kRecordNumberOffset] |
                                    (record.bytes[kRecordNumberOffset + 1] << 8));
}
void SetRecordNumber(FoodRecord& record, std::uint16_t number);

// The same food: every byte equal but the record number, which follows the record's place.
bool SameFoodExceptNumber(const FoodRecord& a, const FoodRecord& b);

inline ResourceEntry EntryFor(const FoodRecord& record) {
  return {RecordNumber(record), UserCreated(record)};
}
// Entry bytes: record number low, high, then the user-created flag.
inline std::array<std::uint8_t, kResourceEntryBytes> EncodeEntry(const ResourceEntry& entry) {
  return {static_cast<std::uint8_t>(entry.record_number & 0xFF),
          static_cast<std::uint8_t>(entry.record_number >> 8), entry.user_created};
}
ResourceEntry DecodeEntry(const std::uint8_t* bytes);

}  // namespace fooddb
