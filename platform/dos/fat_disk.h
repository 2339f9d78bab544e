// Disk images that hold a FAT volume: the MBR partition table, where in the file the volume
// lies (a partitioned hard disk or a bare volume), and blank partitioned FAT16 hard disks. Pure
// functions over bytes, like fat_volume.h beneath them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/fat_volume.h"

namespace pc::fat {

// ---- Partition table ----

namespace mbr {
inline constexpr std::size_t kTableOffset = 446;  // four entries of 16 bytes, then the signature
inline constexpr std::size_t kEntryBytes = 16;
inline constexpr Field kDiskSignature{440, 4};
// The fields of one entry, from the entry's start.
inline constexpr Field kStatus{0, 1};  // 0x80 the active partition, else 0x00
inline constexpr Field kFirstChs{1, 3};
inline constexpr Field kType{4, 1};
inline constexpr Field kLastChs{5, 3};
inline constexpr Field kFirstSector{8, 4};
inline constexpr Field kSectors{12, 4};
}  // namespace mbr

inline constexpr std::uint8_t kActivePartition = 0x80;

struct Partition {
  std::uint8_t status = 0;
  std::uint8_t type = 0;  // 0: an unused entry
  std::uint32_t first_sector = 0;
  std::uint32_t sectors = 0;
};
using PartitionTable = std::array<Partition, 4>;

// The primary entries of a first sector; empty when it has no signature or an entry's status
// is neither 0x00 nor 0x80 (then it holds no partition table).
std::optional<PartitionTable> DecodePartitionTable(
    std::span<const std::uint8_t, kSectorBytes> sector);

// A disk's geometry as BIOS translates it: 63 sectors a track and the fewest heads (16, 32, 64,
// 128, 255) that keep its cylinders within 1024.
struct DiskGeometry {
  std::uint32_t heads = 16;
  std::uint32_t sectors_per_track = 63;
  std::uint32_t cylinders = 0;
};
DiskGeometry GeometryFor(std::uint64_t disk_sectors);
// Writes the four entries (with cylinder-head-sector addresses for `geometry`) and the
// signature; the boot code before them is left as it is.
void EncodePartitionTable(const PartitionTable& table, const DiskGeometry& geometry,
                          std::span<std::uint8_t, kSectorBytes> sector);

// The partition types of FAT12 and FAT16 volumes: 0x01, 0x04, 0x06 and 0x0E.
bool IsFatPartitionType(std::uint8_t type);

// ---- Where the volume lies ----

struct VolumePlace {
  std::uint64_t offset = 0;  // of the volume's boot sector in the file
  std::uint64_t bytes = 0;   // the partition's size, or the file's from `offset`
  int partition = 0;         // 1-4: the entry that gave it; 0: the file is the volume
};
struct PlaceResult {
  std::optional<VolumePlace> place;
  std::string why;  // when there is none, e.g. "its only partition is FAT32 (type 0x0C)"
};

// Where the FAT volume of a disk image of `file_bytes` lies, from its first sector: the file
// itself when that is a FAT12 or FAT16 boot sector, else the first primary FAT partition of its
// partition table, which must lie inside the file.
PlaceResult LocateVolume(std::span<const std::uint8_t> first_sector, std::uint64_t file_bytes);

// DecodeVolume for the volume at `place`, which must also fit its partition.
LayoutResult DecodeVolumeAt(std::span<const std::uint8_t> boot, const VolumePlace& place,
                            std::uint64_t file_bytes);

// Both steps, LocateVolume and DecodeVolumeAt, over a reader of the file: `read(offset, out)`
// fills `out` from `offset` and returns how many bytes it read.
template <class Reader>
LayoutResult DecodeDisk(Reader&& read, std::uint64_t file_bytes) {
  std::array<std::uint8_t, kSectorBytes> sector{};
  std::size_t got = read(std::uint64_t{0}, std::span<std::uint8_t>(sector));
  PlaceResult where = LocateVolume(std::span<const std::uint8_t>(sector.data(), got), file_bytes);
  if (!where.place) return {std::nullopt, where.why};
  if (where.place->offset != 0) got = read(where.place->offset, std::span<std::uint8_t>(sector));
  return DecodeVolumeAt(std::span<const std::uint8_t>(sector.data(), got), *where.place,
                        file_bytes);
}

// ---- Blank hard disks ----

inline constexpr std::uint64_t kMinHardDiskBytes = 10ull << 20;
inline constexpr std::uint64_t kMaxHardDiskBytes = 2000ull << 20;

// The sectors a cluster that DOS gives a FAT16 volume of `total_sectors`: 1 KB up to 16 MB,
// then doubling at 128 MB, 256 MB, 512 MB and 1 GB, 32 KB up to 2 GB; 0 beyond.
std::uint8_t Fat16SectorsPerCluster(std::uint32_t total_sectors);

// A blank hard disk of `disk_bytes`: an MBR with one active FAT16 partition from the second
// track to the last whole cylinder, its boot sector, two FATs and an empty root directory.
struct BlankDisk {
  std::vector<std::uint8_t> head;  // the file's first bytes, to the end of the root directory
  std::uint64_t file_bytes = 0;    // the rest of the file, to here, is zeros
  Layout layout;
};
// Empty outside kMinHardDiskBytes .. kMaxHardDiskBytes.
std::optional<BlankDisk> FormatHardDisk(std::uint64_t disk_bytes, std::uint32_t serial);

}  // namespace pc::fat
