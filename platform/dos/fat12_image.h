// The FAT12 floppy calls that the image drive was written against, kept as thin wrappers over
// platform/dos/fat_volume.h until its callers use that directly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/fat_volume.h"
#include "platform/machine/disk_state.h"

namespace pc::fat12 {

using fat::DecodeEntry;
using fat::DirEntry;
using fat::EncodeEntry;
using fat::EntryName;
using fat::kDeletedMark;
using fat::kEntryBytes;
using fat::kSectorBytes;
using fat::MakeShortName;
using fat::NameChecksum;
inline constexpr std::uint8_t kAttrLongName = pc::kAttrLongName;
inline constexpr std::uint16_t kEndOfChain = 0xFFF;  // written; 0xFF8..0xFFF read as the end
inline constexpr std::uint16_t kBadCluster = 0xFF7;

// Where things lie in a floppy image, in bytes, from a checked boot sector.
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

// The parameters of a blank disk of `format`.
inline const fat::DiskFormat& ParamsOf(FloppyFormat format) { return fat::FormatOf(format); }
inline std::uint32_t ImageBytes(FloppyFormat format) { return fat::FormatOf(format).ImageBytes(); }

// fat::DecodeVolume at offset 0, then checked against the four floppy formats and the image's
// size. False with the reason in `why` (e.g. "no boot sector signature").
bool DecodeBootSector(std::span<const std::uint8_t> image_start, std::uint64_t image_size,
                      Layout* layout, std::string* why);

inline std::vector<std::uint8_t> FormatImage(FloppyFormat format, std::uint32_t serial) {
  return fat::FormatFloppy(format, serial);
}

// FAT12 entries.
inline std::uint16_t FatGet(std::span<const std::uint8_t> fat, std::uint32_t cluster) {
  return static_cast<std::uint16_t>(fat::EntriesOf(fat::FatType::kFat12).Get(fat, cluster));
}
inline void FatSet(std::span<std::uint8_t> fat, std::uint32_t cluster, std::uint16_t value) {
  fat::EntriesOf(fat::FatType::kFat12).Set(fat, cluster, value);
}
inline bool EndOfChain(std::uint16_t value) { return value >= 0xFF8; }

bool ReadChain(std::span<const std::uint8_t> fat, const Layout& layout, std::uint32_t first,
               std::uint32_t limit, std::vector<std::uint32_t>* chain);

}  // namespace pc::fat12
