// FAT12 and FAT16 volume format: fields, the floppy table, boot sector checks and layout, FAT
// entries, blank volumes, directory entries and 8.3 names.
#include "platform/dos/fat_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pc::fat {
namespace {

// Writes `text` into a text field, blank-padded.
void PutText(std::span<std::uint8_t> bytes, Field field, std::string_view text) {
  // Text longer than the field is cut, and no end byte is written.
  for (std::uint16_t i = 0; i < field.size; ++i)
    bytes[field.offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// Characters DOS accepts in a name besides letters, digits and bytes from 0x80.
bool AllowedCharacter(unsigned char c) {
  // Lower-case letters are refused here, so MakeShortName converts them before asking. A blank is
  // refused too, as it serves as padding in the stored name.
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's own terminating 0, so a 0 byte has to be excluded separately.
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

}  // namespace

// Fields are stored low byte first, so the value is built from the last byte down: the bytes EB 3C
// 90 give 0x903CEB. The caller must pass enough bytes to cover the field, which may have at most
// four.
std::uint32_t GetField(std::span<const std::uint8_t> bytes, Field field) {
  std::uint32_t value = 0;
  // The index is tested before it is decremented, so the loop ends at 0 although the type is
  // unsigned.
  for (std::uint16_t i = field.size; i-- > 0;)
    value = (value << 8) | bytes[static_cast<std::size_t>(field.offset) + i];
  return value;
}

// The inverse of GetField. Bits that do not fit the field are dropped: 0x12345 in a two-byte field
// is stored as 45 23.
void PutField(std::span<std::uint8_t> bytes, Field field, std::uint32_t value) {
  for (std::uint16_t i = 0; i < field.size; ++i) {
    bytes[static_cast<std::size_t>(field.offset) + i] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

// ---- Disk formats ----

const DiskFormat& FormatOf(FloppyFormat id) {
  for (const DiskFormat& f : kDiskFormats)
    if (f.id == id) return f;
  // An id without an entry gets the first format, so the reference is valid in every case.
  return kDiskFormats[0];
}

const DiskFormat* FindFormat(std::string_view name) {
  for (const DiskFormat& f : kDiskFormats) {
    std::string_view own(f.name);
    // Comparing the lengths first keeps own[i] within bounds and stops a mere prefix from
    // matching.
    bool same = own.size() == name.size();
    for (std::size_t i = 0; same && i < name.size(); ++i) {
      char c = name[i];
      // Only the caller's name is converted, so the table's names must be without lower-case
      // letters to be found.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == own[i];
    }
    if (same) return &f;
  }
  return nullptr;
}

// The sector count alone identifies a format; of two with the same count the first would be
// returned.
const DiskFormat* FormatWithSectors(std::uint32_t total_sectors) {
  for (const DiskFormat& f : kDiskFormats)
    if (f.total_sectors == total_sectors) return &f;
  return nullptr;
}

// ---- Boot sector ----

BootParams ReadBootParams(std::span<const std::uint8_t, kSectorBytes> sector) {
  // Only reads: the values may be nonsense until ValidateParams has accepted them.
  BootParams p;
  p.bytes_per_sector = static_cast<std::uint16_t>(GetField(sector, boot::kBytesPerSector));
  p.sectors_per_cluster = static_cast<std::uint8_t>(GetField(sector, boot::kSectorsPerCluster));
  p.reserved_sectors = static_cast<std::uint16_t>(GetField(sector, boot::kReservedSectors));
  p.fat_count = static_cast<std::uint8_t>(GetField(sector, boot::kFatCount));
  p.root_entries = static_cast<std::uint16_t>(GetField(sector, boot::kRootEntries));
  p.total_sectors = GetField(sector, boot::kTotalSectors16);
  // A 16-bit count of 0 means that the count is in the 32-bit field, as for volumes of 65536
  // sectors and more.
  if (p.total_sectors == 0) p.total_sectors = GetField(sector, boot::kTotalSectors32);
  p.media = static_cast<std::uint8_t>(GetField(sector, boot::kMedia));
  p.sectors_per_fat = static_cast<std::uint16_t>(GetField(sector, boot::kSectorsPerFat));
  p.sectors_per_track = static_cast<std::uint16_t>(GetField(sector, boot::kSectorsPerTrack));
  p.heads = static_cast<std::uint16_t>(GetField(sector, boot::kHeads));
  p.hidden_sectors = GetField(sector, boot::kHiddenSectors);
  p.drive_number = static_cast<std::uint8_t>(GetField(sector, boot::kDriveNumber));
  // Without the extended signature the serial's bytes have no defined meaning, so the default
  // stays.
  if (GetField(sector, boot::kExtendedSignature) == kExtendedBootSignature)
    p.serial = GetField(sector, boot::kSerial);
  return p;
}

void WriteNoSystemCode(std::span<std::uint8_t, kSectorBytes> sector, std::size_t code_at) {
  // cli; ds = ss = 0; sp = 0x7C00; sti; si = message; print with int 10h until the 0 byte;
  // wait for a key (int 16h); next boot device (int 19h).
  static constexpr std::uint8_t kCode[] = {0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xD0, 0xBC,
                                           0x00, 0x7C, 0xFB, 0xBE, 0x5E, 0x7C, 0xAC, 0x84,
                                           0xC0, 0x74, 0x06, 0xB4, 0x0E, 0xCD, 0x10, 0xEB,
                                           0xF5, 0x31, 0xC0, 0xCD, 0x16, 0xCD, 0x19};
  // The code loads si with 0x7C5E, this offset in a sector loaded at 0x7C00, so the two must
  // change together. The code's jumps are relative, so it can start elsewhere, but its 31 bytes
  // must end by 0x5E: code_at may be at most 0x3F.
  static constexpr std::size_t kMessageAt = 0x5E;
  static constexpr char kMessage[] = "Not a system disk. Press a key to try again.\r\n";
  std::memcpy(&sector[code_at], kCode, sizeof kCode);
  // sizeof counts the terminating 0, which ends the print loop.
  std::memcpy(&sector[kMessageAt], kMessage, sizeof kMessage);
}

void WriteBootSector(const BootParams& params, std::string_view type_name,
                     std::span<std::uint8_t, kSectorBytes> sector) {
  // Everything not written below must read as 0, above all the one of the two sector count fields
  // that is left out: ReadBootParams turns to the 32-bit field only when the 16-bit one is 0.
  std::fill(sector.begin(), sector.end(), 0);
  PutField(sector, boot::kJump, 0x903CEB);  // jmp short over the parameters; nop
  PutText(sector, boot::kOemName, "KALORIX");
  PutField(sector, boot::kBytesPerSector, params.bytes_per_sector);
  PutField(sector, boot::kSectorsPerCluster, params.sectors_per_cluster);
  PutField(sector, boot::kReservedSectors, params.reserved_sectors);
  PutField(sector, boot::kFatCount, params.fat_count);
  PutField(sector, boot::kRootEntries, params.root_entries);
  // 0xFFFF is the largest count that two bytes hold. A 2880-sector floppy uses the 16-bit field, a
  // volume of 0x10000 sectors the 32-bit one.
  if (params.total_sectors < 0x10000)
    PutField(sector, boot::kTotalSectors16, params.total_sectors);
  else
    PutField(sector, boot::kTotalSectors32, params.total_sectors);
  PutField(sector, boot::kMedia, params.media);
  PutField(sector, boot::kSectorsPerFat, params.sectors_per_fat);
  PutField(sector, boot::kSectorsPerTrack, params.sectors_per_track);
  PutField(sector, boot::kHeads, params.heads);
  PutField(sector, boot::kHiddenSectors, params.hidden_sectors);
  PutField(sector, boot::kDriveNumber, params.drive_number);
  PutField(sector, boot::kExtendedSignature, kExtendedBootSignature);
  PutField(sector, boot::kSerial, params.serial);
  PutText(sector, boot::kLabel, "NO NAME");
  PutText(sector, boot::kTypeName, type_name);
  // The jump at the start skips 0x3C bytes after its own two and lands at 0x3E, so the code has to
  // be there.
  WriteNoSystemCode(sector, boot::kCode.offset);
  PutField(sector, boot::kSignature, kBootSignature);
}

BootParams FloppyParams(FloppyFormat format, std::uint32_t serial) {
  const DiskFormat& f = FormatOf(format);
  // What the table does not supply, such as the sector size, the reserved sectors and the number
  // of FATs, keeps the defaults of BootParams.
  BootParams p;
  p.sectors_per_cluster = f.sectors_per_cluster;
  p.root_entries = f.root_entries;
  p.total_sectors = f.total_sectors;
  p.media = f.media;
  p.sectors_per_fat = f.sectors_per_fat;
  p.sectors_per_track = f.sectors_per_track;
  p.heads = f.heads;
  p.serial = serial;
  return p;
}

// ---- FAT entries ----

std::uint32_t FatEntries::Get(std::span<const std::uint8_t> fat, std::uint32_t cluster) const {
  if (type_ == FatType::kFat16) {
    std::size_t at = static_cast<std::size_t>(cluster) * 2;
    // An entry outside the FAT reads as 0, the value of a free cluster. ReadChain refuses it as a
    // link, but FreeClusters would count it.
    if (at + 1 >= fat.size()) return 0;
    return fat[at] | (static_cast<std::uint32_t>(fat[at + 1]) << 8);
  }
  // Two 12-bit entries share three bytes, so an entry starts at one and a half times its number.
  // With the bytes 03 40 00 from offset 3, cluster 2 reads the pair 0x4003 and keeps the low 12
  // bits, 3; cluster 3 starts at offset 4, reads 0x0040 and keeps the high 12 bits, 4.
  std::size_t at = static_cast<std::size_t>(cluster) * 3 / 2;
  if (at + 1 >= fat.size()) return 0;
  std::uint32_t pair = fat[at] | (static_cast<std::uint32_t>(fat[at + 1]) << 8);
  return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
}

void FatEntries::Set(std::span<std::uint8_t> fat, std::uint32_t cluster,
                     std::uint32_t value) const {
  if (type_ == FatType::kFat16) {
    std::size_t at = static_cast<std::size_t>(cluster) * 2;
    // A write outside the FAT is dropped without a report.
    if (at + 1 >= fat.size()) return;
    fat[at] = static_cast<std::uint8_t>(value & 0xFF);
    fat[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    return;
  }
  std::size_t at = static_cast<std::size_t>(cluster) * 3 / 2;
  if (at + 1 >= fat.size()) return;
  value &= 0xFFF;
  // The middle byte belongs to both neighbours, so half of it is kept. Setting cluster 3 to 4
  // keeps the low half of byte 4, which is cluster 2's, puts 4 in its high half and 0 in byte 5.
  if ((cluster & 1) != 0) {
    fat[at] = static_cast<std::uint8_t>((fat[at] & 0x0F) | ((value & 0x0F) << 4));
    fat[at + 1] = static_cast<std::uint8_t>(value >> 4);
  } else {
    fat[at] = static_cast<std::uint8_t>(value & 0xFF);
    fat[at + 1] = static_cast<std::uint8_t>((fat[at + 1] & 0xF0) | (value >> 8));
  }
}

std::uint64_t FatEntries::BytesFor(std::uint64_t entries) const {
  // An odd number of 12-bit entries ends in the middle of a byte and is rounded up: 3 entries take
  // 5 bytes.
  return type_ == FatType::kFat16 ? entries * 2 : (entries * 3 + 1) / 2;
}

std::string_view FatEntries::TypeName() const {
  return type_ == FatType::kFat16 ? "FAT16   " : "FAT12   ";
}

std::optional<FatType> TypeForClusters(std::uint32_t clusters) {
  // The cluster count alone decides the type, not the name in the boot sector: 4084 clusters are
  // FAT12, 4085 are FAT16, and 65524 is the last FAT16 count.
  if (clusters < 4085) return FatType::kFat12;
  if (clusters < 65525) return FatType::kFat16;
  return std::nullopt;
}

// ---- Layout ----

std::optional<std::string> ValidateSector(std::span<const std::uint8_t> boot) {
  // The length comes first, since the signature is read from the end of the sector.
  if (boot.size() < kSectorBytes) return "too short for a boot sector";
  if (GetField(boot, boot::kSignature) != kBootSignature) return "no boot sector signature";
  return std::nullopt;
}

std::optional<std::string> ValidateParams(const BootParams& p) {
  if (p.bytes_per_sector != kSectorBytes)
    return "no FAT boot sector parameters (" + std::to_string(p.bytes_per_sector) +
           " bytes a sector)";
  // Has to come before the general test below, which would refuse the same zeros with a less
  // telling message.
  if (p.root_entries == 0 && p.sectors_per_fat == 0 && p.sectors_per_cluster != 0)
    return "a FAT32 file system";
  // DeriveLayout divides by this value, so 0 must be refused here. Sixteen root entries of 32
  // bytes fill a sector, so a multiple of 16 makes the root directory end on a sector boundary.
  std::uint8_t per_cluster = p.sectors_per_cluster;
  if (per_cluster == 0 || (per_cluster & (per_cluster - 1)) != 0 || p.reserved_sectors == 0 ||
      p.fat_count == 0 || p.fat_count > 2 || p.root_entries == 0 || p.root_entries % 16 != 0 ||
      p.sectors_per_fat == 0 || p.total_sectors == 0)
    return "no FAT boot sector parameters";
  return std::nullopt;
}

std::optional<std::string> ValidateExtent(const BootParams& p, std::uint64_t volume_offset,
                                          std::uint64_t file_bytes) {
  unsigned long long bytes = static_cast<std::uint64_t>(p.total_sectors) * kSectorBytes;
  // Comparing the offset first keeps the subtraction from wrapping. A file with bytes left over
  // after the volume is accepted.
  if (volume_offset <= file_bytes && bytes <= file_bytes - volume_offset) return std::nullopt;
  // With an offset past the end of the file, the smaller of the two is subtracted and the message
  // says 0 bytes instead of a huge number.
  auto left = static_cast<unsigned long long>(file_bytes - std::min(file_bytes, volume_offset));
  char text[112];
  std::snprintf(text, sizeof text, "its boot sector gives %llu bytes, the file has %llu%s", bytes,
                left, volume_offset == 0 ? "" : " from the volume's start");
  return text;
}

// Expects parameters that ValidateParams would accept. For example, 2880 sectors with 1 reserved,
// two FATs of 9 and 224 root entries give 14 root sectors and 1 + 18 + 14 = 33 system sectors, so
// 2847 clusters of one sector remain. Their FAT12 entries, with the two reserved ones, need 4274
// of the 4608 bytes in a FAT.
LayoutResult DeriveLayout(const BootParams& p, std::uint64_t volume_offset) {
  std::uint32_t root_sectors = p.root_entries * kEntryBytes / kSectorBytes;
  std::uint32_t system = p.reserved_sectors +
                         static_cast<std::uint32_t>(p.fat_count) * p.sectors_per_fat + root_sectors;
  // The first comparison guards the subtraction in the second, which would wrap if the system area
  // were larger than the volume.
  if (system >= p.total_sectors || (p.total_sectors - system) / p.sectors_per_cluster == 0)
    return {std::nullopt, "its boot sector leaves no room for data"};
  // Sectors at the end that do not fill a cluster are left unused.
  std::uint32_t clusters = (p.total_sectors - system) / p.sectors_per_cluster;
  std::optional<FatType> type = TypeForClusters(clusters);
  if (!type) return {std::nullopt, "a FAT32 file system"};
  FatEntries entries = EntriesOf(*type);
  // Every data cluster must have its FAT entry.
  if (entries.BytesFor(static_cast<std::uint64_t>(clusters) + 2) >
      static_cast<std::uint64_t>(p.sectors_per_fat) * kSectorBytes)
    return {std::nullopt, "its FAT is too small for the disk"};
  Layout l;
  l.type = *type;
  l.volume_offset = volume_offset;
  l.volume_bytes = static_cast<std::uint64_t>(p.total_sectors) * kSectorBytes;
  // The byte offsets count from the start of the file, while first_data_sector below counts from
  // the start of the volume.
  l.fat_offset = volume_offset + static_cast<std::uint64_t>(p.reserved_sectors) * kSectorBytes;
  l.fat_bytes = p.sectors_per_fat * kSectorBytes;
  l.fat_count = p.fat_count;
  l.root_offset = l.fat_offset + static_cast<std::uint64_t>(p.fat_count) * l.fat_bytes;
  l.root_entries = p.root_entries;
  l.first_data_sector = system;
  l.data_offset = volume_offset + static_cast<std::uint64_t>(system) * kSectorBytes;
  l.cluster_bytes = p.sectors_per_cluster * kSectorBytes;
  l.cluster_count = clusters;
  l.media = p.media;
  // Heads, tracks and media byte are not compared. The type is, so a FAT16 volume with a floppy's
  // sector count is not taken for a floppy.
  const DiskFormat* floppy = FormatWithSectors(p.total_sectors);
  if (floppy != nullptr && l.type == FatType::kFat12) l.floppy = floppy->id;
  return {l, ""};
}

LayoutResult DecodeVolume(std::span<const std::uint8_t> boot, std::uint64_t volume_offset,
                          std::uint64_t file_bytes) {
  // The order matters: the sector must be complete before its fields are read, and the parameters
  // must be valid before they are used for sizes and divisions. The first failure supplies the
  // reason.
  if (std::optional<std::string> why = ValidateSector(boot)) return {std::nullopt, *why};
  BootParams params = ReadBootParams(boot.first<kSectorBytes>());
  if (std::optional<std::string> why = ValidateParams(params)) return {std::nullopt, *why};
  if (std::optional<std::string> why = ValidateExtent(params, volume_offset, file_bytes))
    return {std::nullopt, *why};
  return DeriveLayout(params, volume_offset);
}

LayoutResult DecodeFloppy(std::span<const std::uint8_t> image_start, std::uint64_t image_bytes) {
  LayoutResult decoded = DecodeVolume(image_start, 0, image_bytes);
  if (!decoded.layout) return decoded;
  // The size first, so that a hard-disk volume is named by it.
  char text[96];
  auto bytes = static_cast<unsigned long long>(decoded.layout->volume_bytes);
  int n = 0;
  if (!decoded.layout->floppy)
    n = std::snprintf(text, sizeof text, "its boot sector gives %llu bytes, no floppy format",
                      bytes);
  else if (image_bytes != decoded.layout->volume_bytes)
    n = std::snprintf(text, sizeof text, "its boot sector gives %llu bytes, the file has %llu",
                      bytes, static_cast<unsigned long long>(image_bytes));
  if (n > 0) return {std::nullopt, std::string(text, static_cast<std::size_t>(n))};
  return decoded;
}

std::uint32_t FreeClusters(std::span<const std::uint8_t> fat, const Layout& layout) {
  FatEntries entries = layout.Entries();
  std::uint32_t n = 0;
  // Clusters are numbered from 2, so the last is cluster_count + 1. The two reserved entries are
  // not counted.
  for (std::uint32_t c = 2; c < layout.cluster_count + 2; ++c)
    if (entries.Get(fat, c) == 0) ++n;
  return n;
}

std::uint64_t FreeBytes(std::span<const std::uint8_t> fat, const Layout& layout) {
  // Widened before multiplying, because the free space of a large volume can pass 32 bits.
  return static_cast<std::uint64_t>(FreeClusters(fat, layout)) * layout.cluster_bytes;
}

// Follows the links from first and returns the clusters in file order, first included. A first
// cluster of 0, as an empty file has, gives no chain, so callers must treat empty files
// separately.
std::optional<std::vector<std::uint32_t>> ReadChain(std::span<const std::uint8_t> fat,
                                                    FatEntries entries, std::uint32_t cluster_count,
                                                    std::uint32_t first, std::uint32_t limit) {
  std::vector<std::uint32_t> chain;
  std::uint32_t cluster = first;
  // A chain longer than the disk has clusters goes round in a loop.
  std::uint32_t cap = std::min(limit, cluster_count);
  for (;;) {
    // Free entries, the reserved number 1 and the bad-cluster mark all lie outside the valid
    // range, so a chain that runs into one is refused. The length is tested before adding: with a
    // cap of 3, a chain of three clusters passes and a fourth link fails. A limit of 0 refuses
    // every chain.
    if (cluster < 2 || cluster >= cluster_count + 2 || chain.size() >= cap) return std::nullopt;
    chain.push_back(cluster);
    std::uint32_t next = entries.Get(fat, cluster);
    // The end test comes before the next pass, where the range test would refuse an end mark as a
    // cluster number.
    if (entries.IsEnd(next)) return chain;
    cluster = next;
  }
}

// ---- Blank volumes ----

std::vector<std::uint8_t> FormatVolume(const BootParams& params) {
  // ValidateParams returns a reason when something is wrong, so a value here means failure, and
  // the result is empty.
  if (ValidateParams(params)) return {};
  LayoutResult derived = DeriveLayout(params, 0);
  if (!derived.layout) return {};
  const Layout& layout = *derived.layout;
  FatEntries entries = layout.Entries();
  // Holds only what comes before the data clusters. Zeros already make every FAT entry free and
  // the root directory empty, so just the boot sector and the reserved entries need writing.
  std::vector<std::uint8_t> area(static_cast<std::size_t>(layout.data_offset), 0);
  WriteBootSector(params, entries.TypeName(), std::span(area).first<kSectorBytes>());
  // The copies must be identical. With an end mark of 0xFFF and a media byte of 0xF0, entry 0
  // becomes 0xFF0.
  for (std::uint32_t copy = 0; copy < layout.fat_count; ++copy) {
    std::span<std::uint8_t> fat =
        std::span(area).subspan(layout.fat_offset + copy * layout.fat_bytes, layout.fat_bytes);
    // Entry 0 holds the media byte in its low bits, entry 1 an end mark.
    entries.Set(fat, 0, (entries.EndMark() & ~0xFFu) | params.media);
    entries.Set(fat, 1, entries.EndMark());
  }
  return area;
}

std::vector<std::uint8_t> FormatFloppy(FloppyFormat format, std::uint32_t serial) {
  std::vector<std::uint8_t> image = FormatVolume(FloppyParams(format, serial));
  // Adds the data clusters as zeros up to the full size of the floppy.
  image.resize(FormatOf(format).ImageBytes(), 0);
  return image;
}

// ---- Directory entries and names ----

// Entries are read and written on every directory walk: the fields by hand, not through
// GetField, which the compiler does not unroll at -Os.
DirEntry DecodeEntry(std::span<const std::uint8_t, kEntryBytes> raw) {
  // The plain numbers 22 to 31 below rely on these offsets, so moving a field stops the build
  // here.
  static_assert(entry::kTime.offset == 22 && entry::kSize.offset == 28 && kEntryBytes == 32);
  DirEntry e;
  // The name is copied as stored, with its padding and any special first byte; EntryName makes it
  // readable.
  std::memcpy(e.name, raw.data() + entry::kName.offset, entry::kName.size);
  e.attr = raw[entry::kAttr.offset];
  std::memcpy(e.reserved, raw.data() + entry::kReserved.offset, entry::kReserved.size);
  e.time = static_cast<std::uint16_t>(raw[22] | (raw[23] << 8));
  e.date = static_cast<std::uint16_t>(raw[24] | (raw[25] << 8));
  e.first_cluster = static_cast<std::uint16_t>(raw[26] | (raw[27] << 8));
  // Widened before shifting: a top byte of 0x80 or more shifted by 24 would not fit a signed int.
  e.size = raw[28] | (static_cast<std::uint32_t>(raw[29]) << 8) |
           (static_cast<std::uint32_t>(raw[30]) << 16) |
           (static_cast<std::uint32_t>(raw[31]) << 24);
  return e;
}

void EncodeEntry(const DirEntry& e, std::span<std::uint8_t, kEntryBytes> raw) {
  std::memcpy(raw.data() + entry::kName.offset, e.name, entry::kName.size);
  raw[entry::kAttr.offset] = e.attr;
  std::memcpy(raw.data() + entry::kReserved.offset, e.reserved, entry::kReserved.size);
  // Time, date and first cluster are adjacent 16-bit fields, so entry i goes to 22 + 2 * i: the
  // first cluster, with i = 2, to bytes 26 and 27.
  const std::uint32_t values[] = {e.time, e.date, e.first_cluster};
  for (std::size_t i = 0; i < 3; ++i) {
    raw[22 + 2 * i] = static_cast<std::uint8_t>(values[i] & 0xFF);
    raw[23 + 2 * i] = static_cast<std::uint8_t>(values[i] >> 8);
  }
  for (std::size_t i = 0; i < 4; ++i) raw[28 + i] = static_cast<std::uint8_t>(e.size >> (8 * i));
}

std::uint8_t NameChecksum(const std::uint8_t (&name)[11]) {
  std::uint8_t sum = 0;
  // Rotates the sum right by one bit, then adds the next byte modulo 256. After 'A' it is 0x41;
  // with 'B' next, the rotation gives 0xA0 and the sum becomes 0xE2. All 11 bytes count, blanks
  // included.
  for (std::uint8_t c : name) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
  return sum;
}

std::string EntryName(const std::uint8_t (&name)[11]) {
  // Built in place: a directory search asks for the name of every entry it passes.
  std::size_t base = 8;
  while (base > 0 && name[base - 1] == ' ') --base;
  std::size_t ext = 3;
  while (ext > 0 && name[8 + ext - 1] == ' ') --ext;
  char text[12];
  std::memcpy(text, name, base);
  if (base > 0 && name[0] == 0x05) text[0] = static_cast<char>(0xE5);
  std::size_t length = base;
  if (ext > 0) {
    text[length++] = '.';
    std::memcpy(text + length, name + 8, ext);
    length += ext;
  }
  return {text, length};
}

bool MakeShortName(std::string_view text, std::uint8_t (&name)[11]) {
  // Fills all 11 bytes with blanks first, so short parts are padded. A false return may leave the
  // name partly written, so it must not be used then.
  std::memset(name, ' ', sizeof name);
  std::size_t dot = text.find('.');
  // Without a dot the position is npos, and the whole text becomes the base. "FOO." has an empty
  // extension and is accepted as "FOO".
  std::string_view base = text.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // These lengths keep the writes below within the 8 and 3 bytes of their parts. "." and ".." fail
  // here because their base is empty.
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (ext.find('.') != std::string_view::npos) return false;
  auto put = [&](std::string_view part, int at) {
    for (char ch : part) {
      auto c = static_cast<unsigned char>(ch);
      // Converts the letters a to z only; bytes from 0x80 are stored unchanged, whatever the code
      // page.
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
      if (!AllowedCharacter(c)) return false;
      name[at++] = c;
    }
    return true;
  };
  if (!put(base, 0) || !put(ext, 8)) return false;
  // Has to follow the character checks, because AllowedCharacter would refuse 0x05.
  if (name[0] == kDeletedMark) name[0] = 0x05;
  return true;
}

}  // namespace pc::fat
