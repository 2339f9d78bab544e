// The on-disk format of a FAT12 or FAT16 volume: the table of floppy formats, the boot sector's
// fields, the layout derived from them, FAT entries, directory entries and 8.3 names, and the
// system area of a blank volume. Pure functions over bytes, little-endian field by field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dir_attributes.h"
#include "platform/machine/disk_state.h"

namespace pc::fat {

inline constexpr std::uint32_t kSectorBytes = 512;
inline constexpr std::uint32_t kEntryBytes = 32;
inline constexpr std::uint8_t kDeletedMark = 0xE5;

// A field of an on-disk record: where it starts and how many bytes it has. Numbers of 1, 2 or 4
// bytes are little-endian.
struct Field {
  std::uint16_t offset;
  std::uint16_t size;
};
std::uint32_t GetField(std::span<const std::uint8_t> bytes, Field field);
void PutField(std::span<std::uint8_t> bytes, Field field, std::uint32_t value);

// ---- Disk formats ----

// A floppy format: the boot sector parameters of its blank disk, and the name users give it.
struct DiskFormat {
  FloppyFormat id;
  char name[6];  // "360K", as in "B=w1.img:360K"
  std::uint32_t total_sectors;
  std::uint8_t sectors_per_cluster;
  std::uint16_t root_entries;
  std::uint8_t media;
  std::uint16_t sectors_per_fat;
  std::uint16_t sectors_per_track;
  std::uint16_t heads;

  constexpr std::uint32_t ImageBytes() const { return total_sectors * kSectorBytes; }
  constexpr std::uint32_t ClusterBytes() const { return sectors_per_cluster * kSectorBytes; }
  // Reserved sector, two FATs and the root directory come before the data clusters.
  constexpr std::uint32_t FirstDataSector() const {
    return 1 + 2u * sectors_per_fat + root_entries * kEntryBytes / kSectorBytes;
  }
  constexpr std::uint32_t ClusterCount() const {
    return (total_sectors - FirstDataSector()) / sectors_per_cluster;
  }
  // What DOS reports as the disk's total: its data clusters.
  constexpr std::uint32_t DataBytes() const { return ClusterCount() * ClusterBytes(); }
};

inline constexpr std::array<DiskFormat, 4> kDiskFormats = {{
    {FloppyFormat::k360K, "360K", 720, 2, 112, 0xFD, 2, 9, 2},
    {FloppyFormat::k720K, "720K", 1440, 2, 112, 0xF9, 3, 9, 2},
    {FloppyFormat::k1200K, "1.2M", 2400, 1, 224, 0xF9, 7, 15, 2},
    {FloppyFormat::k1440K, "1.44M", 2880, 1, 224, 0xF0, 9, 18, 2},
}};

const DiskFormat& FormatOf(FloppyFormat id);
// The format named `name` ("360K", "1.44m": letter case aside); null for any other name.
const DiskFormat* FindFormat(std::string_view name);
// The format whose disks have `total_sectors`; null when none has.
const DiskFormat* FormatWithSectors(std::uint32_t total_sectors);

// ---- Boot sector ----

namespace boot {
inline constexpr Field kJump{0, 3};
inline constexpr Field kOemName{3, 8};
inline constexpr Field kBytesPerSector{11, 2};
inline constexpr Field kSectorsPerCluster{13, 1};
inline constexpr Field kReservedSectors{14, 2};
inline constexpr Field kFatCount{16, 1};
inline constexpr Field kRootEntries{17, 2};
inline constexpr Field kTotalSectors16{19, 2};  // 0 when the 32-bit count holds the total
inline constexpr Field kMedia{21, 1};
inline constexpr Field kSectorsPerFat{22, 2};  // 0 on FAT32, which keeps it at offset 36
inline constexpr Field kSectorsPerTrack{24, 2};
inline constexpr Field kHeads{26, 2};
inline constexpr Field kHiddenSectors{28, 4};  // sectors before the volume on its disk
inline constexpr Field kTotalSectors32{32, 4};
inline constexpr Field kDriveNumber{36, 1};
inline constexpr Field kExtendedSignature{38, 1};  // 0x29: serial, label and type follow
inline constexpr Field kSerial{39, 4};
inline constexpr Field kLabel{43, 11};
inline constexpr Field kTypeName{54, 8};
inline constexpr Field kCode{62, 448};
inline constexpr Field kSignature{510, 2};  // 0xAA55
}  // namespace boot
inline constexpr std::uint32_t kBootSignature = 0xAA55;
inline constexpr std::uint8_t kExtendedBootSignature = 0x29;

// The boot sector's parameters, as stored.
struct BootParams {
  std::uint16_t bytes_per_sector = kSectorBytes;
  std::uint8_t sectors_per_cluster = 1;
  std::uint16_t reserved_sectors = 1;
  std::uint8_t fat_count = 2;
  std::uint16_t root_entries = 0;
  std::uint32_t total_sectors = 0;  // the 16-bit count, or the 32-bit one where that is 0
  std::uint8_t media = 0;
  std::uint16_t sectors_per_fat = 0;
  std::uint16_t sectors_per_track = 0;
  std::uint16_t heads = 0;
  std::uint32_t hidden_sectors = 0;
  std::uint8_t drive_number = 0;  // 0x00 a floppy, 0x80 the first hard disk
  std::uint32_t serial = 0;
};
BootParams ReadBootParams(std::span<const std::uint8_t, kSectorBytes> sector);
// A whole boot sector: jump, parameters, serial, "NO NAME" label, `type_name` ("FAT16   "),
// boot code that says it is no system disk, signature.
void WriteBootSector(const BootParams& params, std::string_view type_name,
                     std::span<std::uint8_t, kSectorBytes> sector);
// The parameters of a blank disk of `format`.
BootParams FloppyParams(FloppyFormat format, std::uint32_t serial);

// Boot code for a sector that BIOS loads at 0x7C00: shows its message and waits for a key, then
// tries the next boot device. The code goes at `code_at`, the message at 0x5E (past a boot
// sector's parameters), which the code addresses.
void WriteNoSystemCode(std::span<std::uint8_t, kSectorBytes> sector, std::size_t code_at);

// ---- FAT entries ----

enum class FatType : std::uint8_t { kFat12, kFat16 };

// The entries of one kind of FAT: 12 bits each, two in three bytes, or 16 bits each. A value,
// not a virtual interface, so that the machine's programs carry no vtables for it. Out-of-range
// cluster numbers read as 0 and are not written.
class FatEntries {
 public:
  explicit constexpr FatEntries(FatType type) : type_(type) {}
  FatType Type() const { return type_; }
  std::uint32_t Get(std::span<const std::uint8_t> fat, std::uint32_t cluster) const;
  void Set(std::span<std::uint8_t> fat, std::uint32_t cluster, std::uint32_t value) const;
  // The bytes a FAT of `entries` entries takes.
  std::uint64_t BytesFor(std::uint64_t entries) const;
  std::string_view TypeName() const;  // of the boot sector: "FAT12   "
  std::uint32_t EndMark() const { return type_ == FatType::kFat16 ? 0xFFFF : 0xFFF; }

  bool IsEnd(std::uint32_t value) const { return value >= EndMark() - 7; }  // 0xFF8 and up
  std::uint32_t BadMark() const { return EndMark() - 8; }                   // 0xFF7, 0xFFF7

 private:
  FatType type_;
};
inline FatEntries EntriesOf(FatType type) { return FatEntries(type); }

// The FAT type a volume of `clusters` data clusters has (from 4085 FAT16, from 65525 FAT32);
// empty for FAT32.
std::optional<FatType> TypeForClusters(std::uint32_t clusters);

// ---- Layout ----

// Where things lie in a volume, from a checked boot sector. Offsets are bytes in the file.
struct Layout {
  FatType type = FatType::kFat12;
  std::uint64_t volume_offset = 0;  // of the boot sector
  std::uint64_t volume_bytes = 0;   // total sectors * 512
  std::uint64_t fat_offset = 0;
  std::uint32_t fat_bytes = 0;  // one copy
  std::uint32_t fat_count = 0;
  std::uint64_t root_offset = 0;
  std::uint32_t root_entries = 0;
  std::uint32_t first_data_sector = 0;  // from the volume's start
  std::uint64_t data_offset = 0;
  std::uint32_t cluster_bytes = 0;
  std::uint32_t cluster_count = 0;  // data clusters, numbered 2 .. cluster_count + 1
  std::uint8_t media = 0;
  std::optional<FloppyFormat> floppy;  // a FAT12 volume of one of the floppy formats' sizes

  FatEntries Entries() const { return FatEntries(type); }
  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return data_offset + static_cast<std::uint64_t>(cluster - 2) * cluster_bytes;
  }
  bool ValidCluster(std::uint32_t cluster) const {
    return cluster >= 2 && cluster < cluster_count + 2;
  }
  // What DOS reports as the volume's total: its data clusters.
  std::uint64_t TotalBytes() const {
    return static_cast<std::uint64_t>(cluster_count) * cluster_bytes;
  }
};

struct LayoutResult {
  std::optional<Layout> layout;
  std::string why;  // when there is no layout, e.g. "no boot sector signature"
};

// The layout of the volume whose boot sector (its first bytes, fewer when the file is shorter)
// lies `volume_offset` bytes into a file of `file_bytes`: checked step by step, the sector, its
// parameters, its extent within the file, then the layout derived from them.
LayoutResult DecodeVolume(std::span<const std::uint8_t> boot, std::uint64_t volume_offset,
                          std::uint64_t file_bytes);

// DecodeVolume of a floppy image (the volume at offset 0) checked against the floppy formats
// and the image's size: "its boot sector gives N bytes, no floppy format", "... the file has M".
LayoutResult DecodeFloppy(std::span<const std::uint8_t> image_start, std::uint64_t image_bytes);

// The steps of DecodeVolume, each the reason it refuses or empty.
std::optional<std::string> ValidateSector(std::span<const std::uint8_t> boot);
std::optional<std::string> ValidateParams(const BootParams& params);
std::optional<std::string> ValidateExtent(const BootParams& params, std::uint64_t volume_offset,
                                          std::uint64_t file_bytes);
// Expects parameters that ValidateParams passed.
LayoutResult DeriveLayout(const BootParams& params, std::uint64_t volume_offset);

// Free data clusters in `fat` (one copy), and the bytes DOS reports free for them.
std::uint32_t FreeClusters(std::span<const std::uint8_t> fat, const Layout& layout);
std::uint64_t FreeBytes(std::span<const std::uint8_t> fat, const Layout& layout);

// The clusters of a chain from `first`; empty when it loops, leaves the disk, meets a free,
// reserved or bad entry, or holds more than `limit` clusters.
std::optional<std::vector<std::uint32_t>> ReadChain(std::span<const std::uint8_t> fat,
                                                    FatEntries entries, std::uint32_t cluster_count,
                                                    std::uint32_t first, std::uint32_t limit);
inline std::optional<std::vector<std::uint32_t>> ReadChain(std::span<const std::uint8_t> fat,
                                                           const Layout& layout,
                                                           std::uint32_t first,
                                                           std::uint32_t limit) {
  return ReadChain(fat, layout.Entries(), layout.cluster_count, first, limit);
}

// ---- Blank volumes ----

// The system area of a blank volume with `params`: boot sector, reserved sectors, the FATs with
// only their media entries, an empty root (first_data_sector sectors). Its FAT type follows
// from the cluster count; empty when the parameters give no FAT12 or FAT16 volume.
std::vector<std::uint8_t> FormatVolume(const BootParams& params);
// A whole blank floppy image.
std::vector<std::uint8_t> FormatFloppy(FloppyFormat format, std::uint32_t serial);

// ---- Directory entries and names ----

namespace entry {
inline constexpr Field kName{0, 11};
inline constexpr Field kAttr{11, 1};
inline constexpr Field kReserved{12, 10};
inline constexpr Field kTime{22, 2};
inline constexpr Field kDate{24, 2};
inline constexpr Field kFirstCluster{26, 2};
inline constexpr Field kSize{28, 4};
}  // namespace entry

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
  bool IsLongName() const { return (attr & kAttrAny) == kAttrLongName; }
  bool IsVolumeLabel() const { return !IsLongName() && (attr & kAttrVolumeLabel) != 0; }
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

}  // namespace pc::fat
