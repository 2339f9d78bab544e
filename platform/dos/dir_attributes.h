// The attribute byte of a directory entry: what a FAT volume stores and what the directory search
// reports, so both read the same bits.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;  // host names starting with '.'
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
inline constexpr std::uint8_t kAttrAny = 0x3F;
// Entries of a long name carry all four low bits, which no short entry has together.
inline constexpr std::uint8_t kAttrLongName =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrVolumeLabel;

}  // namespace pc
