// Disk images holding a FAT volume: partition table, the volume's place, blank hard disks.
#include "platform/dos/fat_disk.h"

#include <algorithm>
#include <cstdio>

namespace pc::fat {
namespace {

// Moves a field from entry-relative to sector-relative, so that GetField and PutField can use it:
// the type of entry 1 is at 446 + 16 + 4 = 466.
Field At(std::size_t entry, Field field) {
  return {static_cast<std::uint16_t>(mbr::kTableOffset + entry * mbr::kEntryBytes + field.offset),
          field.size};
}

// The 3-byte cylinder-head-sector address of `sector`; past 1024 cylinders the largest one, as
// the tools write for sectors that only the linear address reaches.
std::uint32_t ChsOf(std::uint64_t sector, const DiskGeometry& g) {
  // With 16 heads and 63 sectors a track a cylinder has 1008 sectors, so sector 63 becomes
  // cylinder 0, head 1, sector 1. Sectors within a track count from 1, cylinders and heads from 0.
  std::uint64_t per_cylinder = static_cast<std::uint64_t>(g.heads) * g.sectors_per_track;
  std::uint64_t cylinder = sector / per_cylinder;
  std::uint32_t head = static_cast<std::uint32_t>(sector / g.sectors_per_track % g.heads);
  std::uint32_t in_track = static_cast<std::uint32_t>(sector % g.sectors_per_track) + 1;
  // The address has ten bits for the cylinder, so 1023 is the last it can hold.
  if (cylinder > 1023) {
    cylinder = 1023;
    head = g.heads - 1;
    in_track = g.sectors_per_track;
  }
  auto c = static_cast<std::uint32_t>(cylinder);
  // PutField stores the low byte first: the head, then the sector in six bits with cylinder bits 8
  // and 9 above it, then the low eight cylinder bits. The largest address with 255 heads is stored
  // as FE FF FF.
  return head | ((in_track | ((c >> 2) & 0xC0)) << 8) | ((c & 0xFF) << 16);
}

bool IsFat32Type(std::uint8_t type) { return type == 0x0B || type == 0x0C; }
bool IsExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }
constexpr std::uint8_t kGptProtective = 0xEE;

// A format with one placeholder ignores b. Text beyond 111 characters is cut.
std::string Described(const char* format, unsigned a, unsigned b = 0) {
  char text[112];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Whether a first sector is a volume's boot sector rather than a partition table: a jump
// instruction and parameters of the shape every FAT volume has (DecodeVolume checks the rest,
// and names a FAT32 volume as such).
bool LooksLikeBootSector(std::span<const std::uint8_t, kSectorBytes> sector) {
  // A short jump starts with 0xEB, a near jump with 0xE9.
  if (sector[0] != 0xEB && sector[0] != 0xE9) return false;
  BootParams p = ReadBootParams(sector);
  std::uint8_t per_cluster = p.sectors_per_cluster;
  // A power of two has no bit in common with the number below it: 8 & 7 is 0, but 6 & 5 is 4. The
  // root entry count is not tested, which lets a FAT32 boot sector through to be named later.
  return p.bytes_per_sector == kSectorBytes && per_cluster != 0 &&
         (per_cluster & (per_cluster - 1)) == 0 && p.reserved_sectors != 0 &&
         (p.fat_count == 1 || p.fat_count == 2);
}

}  // namespace

std::optional<PartitionTable> DecodePartitionTable(
    std::span<const std::uint8_t, kSectorBytes> sector) {
  if (GetField(sector, boot::kSignature) != kBootSignature) return std::nullopt;
  PartitionTable table;
  for (std::size_t i = 0; i < table.size(); ++i) {
    Partition& p = table[i];
    p.status = static_cast<std::uint8_t>(GetField(sector, At(i, mbr::kStatus)));
    // One bad status rejects the whole table, even in an unused entry, since the type is not
    // considered here.
    if (p.status != 0 && p.status != kActivePartition) return std::nullopt;
    p.type = static_cast<std::uint8_t>(GetField(sector, At(i, mbr::kType)));
    p.first_sector = GetField(sector, At(i, mbr::kFirstSector));
    p.sectors = GetField(sector, At(i, mbr::kSectors));
  }
  return table;
}

DiskGeometry GeometryFor(std::uint64_t disk_sectors) {
  DiskGeometry g;
  // Tried in ascending order, so the first that fits is the fewest. A disk of 2097152 sectors has
  // 2080 cylinders with 16 heads, 1040 with 32 and 520 with 64, so it gets 64. If none fits, 255
  // stays.
  for (std::uint32_t heads : {16u, 32u, 64u, 128u, 255u}) {
    g.heads = heads;
    if (disk_sectors / (heads * g.sectors_per_track) <= 1024) break;
  }
  // The division drops a last partial cylinder. The limit of 1024 takes effect only on disks too
  // large even for 255 heads.
  g.cylinders = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(disk_sectors / (g.heads * g.sectors_per_track), 1024));
  return g;
}

void EncodePartitionTable(const PartitionTable& table, const DiskGeometry& geometry,
                          std::span<std::uint8_t, kSectorBytes> sector) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Partition& p = table[i];
    // An unused entry gets zero addresses; with no sectors, its last sector would otherwise be
    // computed as first + 0 - 1.
    bool used = p.type != 0;
    PutField(sector, At(i, mbr::kStatus), p.status);
    PutField(sector, At(i, mbr::kFirstChs), used ? ChsOf(p.first_sector, geometry) : 0);
    PutField(sector, At(i, mbr::kType), p.type);
    // The last address is that of the partition's final sector, hence the - 1. The sum is taken in
    // 64 bits so that two large 32-bit values do not wrap.
    PutField(
        sector, At(i, mbr::kLastChs),
        used ? ChsOf(static_cast<std::uint64_t>(p.first_sector) + p.sectors - 1, geometry) : 0);
    PutField(sector, At(i, mbr::kFirstSector), p.first_sector);
    PutField(sector, At(i, mbr::kSectors), p.sectors);
  }
  PutField(sector, boot::kSignature, kBootSignature);
}

bool IsFatPartitionType(std::uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E;
}

PlaceResult LocateVolume(std::span<const std::uint8_t> first_sector, std::uint64_t file_bytes) {
  if (first_sector.size() < kSectorBytes)
    return {std::nullopt, "too short for a boot sector or a partition table"};
  std::span<const std::uint8_t, kSectorBytes> sector = first_sector.first<kSectorBytes>();
  if (GetField(sector, boot::kSignature) != kBootSignature)
    return {std::nullopt, "no boot sector or partition table signature"};
  // This test must come before the table is decoded. Both kinds of sector end in the same
  // signature, and a boot sector with zeros where the table would be decodes as a valid but empty
  // table.
  if (LooksLikeBootSector(sector)) return {VolumePlace{0, file_bytes, 0}, ""};
  std::optional<PartitionTable> table = DecodePartitionTable(sector);
  if (!table) return {std::nullopt, "neither a FAT boot sector nor a partition table"};
  for (std::size_t i = 0; i < table->size(); ++i) {
    const Partition& p = (*table)[i];
    unsigned number = static_cast<unsigned>(i + 1);
    // Tested entry by entry, so a FAT partition in an earlier entry is taken before this type is
    // seen.
    if (p.type == kGptProtective) return {std::nullopt, "a GPT partitioned disk"};
    if (!IsFatPartitionType(p.type)) continue;
    // Widened before multiplying: a 32-bit sector number times 512 needs up to 41 bits.
    std::uint64_t start = static_cast<std::uint64_t>(p.first_sector) * kSectorBytes;
    std::uint64_t bytes = static_cast<std::uint64_t>(p.sectors) * kSectorBytes;
    // Sector 0 holds the table itself, so no partition can start there. An unusable FAT entry ends
    // the search; later FAT entries are not tried in its place.
    if (p.first_sector == 0 || p.sectors == 0)
      return {std::nullopt,
              Described("its FAT partition %u is empty or overlaps the table", number)};
    // The start is compared first, so that the subtraction cannot go below zero.
    if (start > file_bytes || bytes > file_bytes - start)
      return {std::nullopt, Described("its FAT partition %u (type 0x%02X) lies outside the file",
                                      number, p.type)};
    return {VolumePlace{start, bytes, static_cast<int>(number)}, ""};
  }
  // No FAT12 or FAT16 partition: say what there is instead.
  for (const Partition& p : *table)
    if (IsFat32Type(p.type))
      return {std::nullopt, Described("its FAT partition is FAT32 (type 0x%02X)", p.type)};
  // FAT32 has already been ruled out, so a disk with both a FAT32 and an extended partition is
  // reported as FAT32.
  for (const Partition& p : *table)
    if (IsExtendedType(p.type))
      return {std::nullopt,
              "no primary FAT partition (logical drives in an extended "
              "partition are not read)"};
  for (const Partition& p : *table)
    if (p.type != 0)
      return {std::nullopt,
              Described("no FAT partition (its first partition has type 0x%02X)", p.type)};
  return {std::nullopt, "an empty partition table"};
}

LayoutResult DecodeVolumeAt(std::span<const std::uint8_t> boot, const VolumePlace& place,
                            std::uint64_t file_bytes) {
  // DecodeVolume checks the volume against the file's end, the test below against the partition's.
  // For a bare volume place.bytes is the file's size, so the second test adds nothing. A volume
  // smaller than its partition is accepted.
  LayoutResult r = DecodeVolume(boot, place.offset, file_bytes);
  if (r.layout && r.layout->volume_bytes > place.bytes) {
    char text[112];
    std::snprintf(text, sizeof text, "its boot sector gives %llu bytes, its partition has %llu",
                  static_cast<unsigned long long>(r.layout->volume_bytes),
                  static_cast<unsigned long long>(place.bytes));
    return {std::nullopt, text};
  }
  return r;
}

std::uint8_t Fat16SectorsPerCluster(std::uint32_t total_sectors) {
  static constexpr std::pair<std::uint32_t, std::uint8_t> kSizes[] = {
      {32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {4194304, 64},
  };
  // The limits ascend and are inclusive: 262144 sectors give 4 sectors a cluster, 262145 give 8.
  for (auto [up_to, per_cluster] : kSizes)
    if (total_sectors <= up_to) return per_cluster;
  return 0;
}

std::optional<BlankDisk> FormatHardDisk(std::uint64_t disk_bytes, std::uint32_t serial) {
  if (disk_bytes < kMinHardDiskBytes || disk_bytes > kMaxHardDiskBytes) return std::nullopt;
  // The division leaves out a partial sector at the end. The size limits keep the count at or
  // below 4096000, within the cluster size table, so the cluster size used as a divisor below is
  // not 0.
  DiskGeometry geometry = GeometryFor(disk_bytes / kSectorBytes);
  // As DOS partitions a disk: the first track for the partition table, the volume to the end of
  // the last whole cylinder.
  std::uint32_t first = geometry.sectors_per_track;
  // For 10 MB, 20480 sectors give 20 cylinders of 1008, so end is 20160 and the volume has 20160 -
  // 63 = 20097 sectors. The 320 sectors past the end stay outside the partition.
  std::uint32_t end = geometry.cylinders * geometry.heads * geometry.sectors_per_track;
  BootParams params;
  params.total_sectors = end - first;
  params.sectors_per_cluster = Fat16SectorsPerCluster(params.total_sectors);
  params.root_entries = 512;
  params.media = 0xF8;
  params.sectors_per_track = static_cast<std::uint16_t>(geometry.sectors_per_track);
  params.heads = static_cast<std::uint16_t>(geometry.heads);
  // Hidden sectors are those before the volume, the same number as the partition's first sector.
  params.hidden_sectors = first;
  params.drive_number = 0x80;
  params.serial = serial;
  // A FAT with an entry for every cluster the area after the root could hold: at most a few
  // sectors more than the clusters that remain need.
  std::uint32_t root_sectors = params.root_entries * kEntryBytes / kSectorBytes;
  // The FATs' own sectors are not subtracted, because their size is what is being worked out.
  std::uint64_t most_clusters =
      (params.total_sectors - params.reserved_sectors - root_sectors) / params.sectors_per_cluster;
  // Two more entries for the reserved numbers 0 and 1, two bytes each, rounded up to whole
  // sectors.
  params.sectors_per_fat =
      static_cast<std::uint16_t>(((most_clusters + 2) * 2 + kSectorBytes - 1) / kSectorBytes);
  std::vector<std::uint8_t> volume = FormatVolume(params);
  // FormatVolume works from offset 0. The layout is derived again with the partition's offset so
  // that the one handed out counts from the start of the file.
  LayoutResult derived = DeriveLayout(params, static_cast<std::uint64_t>(first) * kSectorBytes);
  // The entries were sized at two bytes and the partition type below says FAT16, so another FAT
  // type is refused.
  if (volume.empty() || !derived.layout || derived.layout->type != FatType::kFat16)
    return std::nullopt;

  BlankDisk disk;
  disk.file_bytes = disk_bytes;
  disk.layout = *derived.layout;
  // The first track, 63 * 512 = 32256 bytes of zeros. Its length must equal the volume's offset,
  // because the volume is appended right after it.
  disk.head.assign(static_cast<std::size_t>(first) * kSectorBytes, 0);
  std::span<std::uint8_t, kSectorBytes> mbr_sector = std::span(disk.head).first<kSectorBytes>();
  WriteNoSystemCode(mbr_sector, 0);
  PutField(mbr_sector, mbr::kDiskSignature, serial);
  PartitionTable table;
  // Type 0x04 is for volumes below 65536 sectors, 0x06 for larger ones. The limit is the one by
  // which WriteBootSector picks the 16-bit or the 32-bit sector count, so table and boot sector
  // agree.
  table[0] = {kActivePartition,
              params.total_sectors < 0x10000 ? std::uint8_t{0x04} : std::uint8_t{0x06}, first,
              params.total_sectors};
  EncodePartitionTable(table, geometry, mbr_sector);
  disk.head.insert(disk.head.end(), volume.begin(), volume.end());
  return disk;
}

}  // namespace pc::fat
