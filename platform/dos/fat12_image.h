// The on-disk format of FAT12 floppy images: boot sector parameters, FAT entries, directory
// entries and 8.3 names. Pure functions over bytes, little-endian field by field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/disk_state.h"

namespace pc::fat12 {

inline constexpr std::uint32_t kSectorBytes = 512;
inline constexpr std::uint32_t kEntryBytes = 32;
inline constexpr std::uint16_t kEndOfChain = 0xFFF;  // written; 0xFF8..0xFFF read as the end
inline constexpr std::uint16_t kBadCluster = 0xFF7;
inline constexpr std::uint8_t kAttrLongName = 0x0F;
inline constexpr std::uint8_t kDeletedMark = 0xE5;

// Where things lie in an image, in bytes, from a checked boot sector.
struct Layout {
  FloppyFormat format = FloppyFormat::k360K;
  std::uint32_t fat_offset = 0;
  std::uint32_t fat_bytes = 0;  // one copy
  std::uint32_t fat_count = 0;
  std::uint32_t root_offset = 0;
  std::uint32_t root_entries = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t cluster_bytes = 0;
  std::uint32_t cluster_count = 0;  // data clusters, numbered 2 .. cluster_count + 1
  std::uint32_t image_bytes = 0;

  std::uint32_t ClusterOffset(std::uint32_t cluster) const {
    return data_offset + (cluster - 2) * cluster_bytes;
  }
  bool ValidCluster(std::uint32_t cluster) const {
    return cluster >= 2 && cluster < cluster_count + 2;
  }
};

// The boot sector of a blank disk of `format` (what FormatImage puts first).
struct FormatParams {
  std::uint32_t total_sectors;
  std::uint8_t sectors_per_cluster;
  std::uint16_t root_entries;
  std::uint8_t media;
  std::uint16_t sectors_per_fat;
  std::uint16_t sectors_per_track;
};
FormatParams ParamsOf(FloppyFormat format);
std::uint32_t ImageBytes(FloppyFormat format);

// Reads the boot sector's parameters and checks them against one of the four floppy formats
// and the image's size. False with the reason in `why` (e.g. "no boot sector signature").
bool DecodeBootSector(std::span<const std::uint8_t> image_start, std::uint64_t image_size,
                      Layout* layout, std::string* why);

// A blank formatted image: boot sector, both FATs with only the media entries, empty root.
std::vector<std::uint8_t> FormatImage(FloppyFormat format, std::uint32_t serial);

// FAT12 entries: 12 bits each, two in three bytes. Out-of-range numbers read as 0 and are not
// written.
std::uint16_t FatGet(std::span<const std::uint8_t> fat, std::uint32_t cluster);
void FatSet(std::span<std::uint8_t> fat, std::uint32_t cluster, std::uint16_t value);
inline bool EndOfChain(std::uint16_t value) { return value >= 0xFF8; }

// The clusters of a chain from `first`. False when it loops, leaves the disk, meets a free,
// reserved or bad entry, or holds more than `limit` clusters.
bool ReadChain(std::span<const std::uint8_t> fat, const Layout& layout, std::uint32_t first,
               std::uint32_t limit, std::vector<std::uint32_t>* chain);

// One 32-byte directory entry.
struct DirEntry {
  std::uint8_t name[11] = {};  // 8 + 3, blank-padded; name[0] 0 = end, 0xE5 = deleted
  std::uint8_t attr = 0;
  std::uint8_t reserved[10] = {};  // bytes 12-21, kept as found (in a long-name entry byte 13
                                   // is the checksum)
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint16_t first_cluster = 0;
  std::uint32_t size = 0;

  bool IsEnd() const { return name[0] == 0; }
  bool IsDeleted() const { return name[0] == kDeletedMark; }
  bool IsLongName() const { return (attr & 0x3F) == kAttrLongName; }
  bool IsVolumeLabel() const { return !IsLongName() && (attr & 0x08) != 0; }
  bool IsDotEntry() const { return name[0] == '.'; }
  std::uint32_t Packed() const { return (static_cast<std::uint32_t>(date) << 16) | time; }
};
DirEntry DecodeEntry(std::span<const std::uint8_t, kEntryBytes> raw);
void EncodeEntry(const DirEntry& entry, std::span<std::uint8_t, kEntryBytes> raw);

// The checksum of a name field that its long-name entries carry (their byte 13).
std::uint8_t NameChecksum(const std::uint8_t (&name)[11]);

// "NAME.EXT" of an entry's name field (no dot without an extension; 0x05 reads as 0xE5).
std::string EntryName(const std::uint8_t (&name)[11]);

// The name field of a DOS name: upper-cased, blank-padded. False for names that are not 8.3
// (empty, longer parts, a second dot, a blank or a character DOS does not allow in names).
bool MakeShortName(std::string_view text, std::uint8_t (&name)[11]);

}  // namespace pc::fat12
