// FAT12 floppy image format: boot sector decoding and making, FAT entries, directory entries
// and 8.3 names.
#include "platform/dos/fat12_image.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pc::fat12 {
namespace {

std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void Put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

constexpr FloppyFormat kFormats[] = {FloppyFormat::k360K, FloppyFormat::k720K, FloppyFormat::k1200K,
                                     FloppyFormat::k1440K};

// Characters DOS accepts in a name besides letters, digits and bytes from 0x80.
bool AllowedCharacter(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

}  // namespace

FormatParams ParamsOf(FloppyFormat format) {
  switch (format) {
    case FloppyFormat::k360K:
      return {720, 2, 112, 0xFD, 2, 9};
    case FloppyFormat::k720K:
      return {1440, 2, 112, 0xF9, 3, 9};
    case FloppyFormat::k1200K:
      return {2400, 1, 224, 0xF9, 7, 15};
    case FloppyFormat::k1440K:
      return {2880, 1, 224, 0xF0, 9, 18};
  }
  return {720, 2, 112, 0xFD, 2, 9};
}

std::uint32_t ImageBytes(FloppyFormat format) { return ParamsOf(format).total_sectors * 512; }

bool DecodeBootSector(std::span<const std::uint8_t> image_start, std::uint64_t image_size,
                      Layout* layout, std::string* why) {
  *layout = Layout{};
  if (image_start.size() < kSectorBytes || image_size < kSectorBytes) {
    *why = "too short for a boot sector";
    return false;
  }
  if (image_start[510] != 0x55 || image_start[511] != 0xAA) {
    *why = "no boot sector signature";
    return false;
  }
  std::uint16_t sector_bytes = Get16(image_start, 11);
  std::uint8_t per_cluster = image_start[13];
  std::uint16_t reserved = Get16(image_start, 14);
  std::uint8_t fats = image_start[16];
  std::uint16_t root_entries = Get16(image_start, 17);
  std::uint32_t total = Get16(image_start, 19);
  if (total == 0) total = Get32(image_start, 32);
  std::uint16_t per_fat = Get16(image_start, 22);
  if (sector_bytes != kSectorBytes) {
    *why = "no FAT12 boot sector parameters (" + std::to_string(sector_bytes) + " bytes a sector)";
    return false;
  }
  if (per_cluster == 0 || (per_cluster & (per_cluster - 1)) != 0 || reserved == 0 || fats == 0 ||
      fats > 2 || root_entries == 0 || root_entries % 16 != 0 || per_fat == 0 || total == 0) {
    *why = "no FAT12 boot sector parameters";
    return false;
  }
  bool known = false;
  for (FloppyFormat f : kFormats) {
    if (ParamsOf(f).total_sectors == total) {
      layout->format = f;
      known = true;
    }
  }
  if (!known) {
    *why = "its boot sector gives " + std::to_string(static_cast<std::uint64_t>(total) * 512) +
           " bytes, no floppy format";
    return false;
  }
  if (image_size != static_cast<std::uint64_t>(total) * kSectorBytes) {
    *why = "its boot sector gives " + std::to_string(static_cast<std::uint64_t>(total) * 512) +
           " bytes, the file has " + std::to_string(image_size);
    return false;
  }
  std::uint32_t root_sectors = root_entries * kEntryBytes / kSectorBytes;
  std::uint32_t system = reserved + fats * static_cast<std::uint32_t>(per_fat) + root_sectors;
  if (system >= total) {
    *why = "its boot sector leaves no room for data";
    return false;
  }
  std::uint32_t clusters = (total - system) / per_cluster;
  if (clusters >= 4085) {
    *why = "a FAT16 file system";
    return false;
  }
  // Every data cluster must have its FAT entry.
  if (static_cast<std::uint64_t>(per_fat) * kSectorBytes * 2 / 3 < clusters + 2) {
    *why = "its FAT is too small for the disk";
    return false;
  }
  layout->fat_offset = reserved * kSectorBytes;
  layout->fat_bytes = per_fat * kSectorBytes;
  layout->fat_count = fats;
  layout->root_offset = (reserved + fats * static_cast<std::uint32_t>(per_fat)) * kSectorBytes;
  layout->root_entries = root_entries;
  layout->data_offset = system * kSectorBytes;
  layout->cluster_bytes = per_cluster * kSectorBytes;
  layout->cluster_count = clusters;
  layout->image_bytes = total * kSectorBytes;
  return true;
}

std::vector<std::uint8_t> FormatImage(FloppyFormat format, std::uint32_t serial) {
  FormatParams p = ParamsOf(format);
  std::array<std::uint8_t, kSectorBytes> boot{};
  std::span<std::uint8_t> b(boot);
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  std::memcpy(&b[3], "KALORIX ", 8);
  Put16(b, 11, kSectorBytes);
  b[13] = p.sectors_per_cluster;
  Put16(b, 14, 1);
  b[16] = 2;
  Put16(b, 17, p.root_entries);
  Put16(b, 19, static_cast<std::uint16_t>(p.total_sectors));
  b[21] = p.media;
  Put16(b, 22, p.sectors_per_fat);
  Put16(b, 24, p.sectors_per_track);
  Put16(b, 26, 2);  // heads
  b[36] = 0x00;     // drive number
  b[38] = 0x29;     // extended boot signature: serial, label and type follow
  Put32(b, 39, serial);
  std::memcpy(&b[43], "NO NAME    ", 11);
  std::memcpy(&b[54], "FAT12   ", 8);
  // Boot code that says so and waits for a key, then tries the next boot device.
  static constexpr std::uint8_t kCode[] = {0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xD0, 0xBC,
                                           0x00, 0x7C, 0xFB, 0xBE, 0x5E, 0x7C, 0xAC, 0x84,
                                           0xC0, 0x74, 0x06, 0xB4, 0x0E, 0xCD, 0x10, 0xEB,
                                           0xF5, 0x31, 0xC0, 0xCD, 0x16, 0xCD, 0x19};
  std::memcpy(&b[62], kCode, sizeof kCode);
  static constexpr char kMessage[] = "Not a system disk. Press a key to try again.\r\n";
  std::memcpy(&b[0x5E], kMessage, sizeof kMessage);
  b[510] = 0x55;
  b[511] = 0xAA;
  std::vector<std::uint8_t> image(boot.begin(), boot.end());
  image.resize(static_cast<std::size_t>(p.total_sectors) * kSectorBytes, 0);
  const std::uint8_t media[3] = {p.media, 0xFF, 0xFF};
  for (std::uint32_t copy = 0; copy < 2; ++copy) {
    std::size_t fat = (1 + copy * static_cast<std::size_t>(p.sectors_per_fat)) * kSectorBytes;
    std::copy(media, media + 3, image.begin() + static_cast<std::ptrdiff_t>(fat));
  }
  return image;
}

std::uint16_t FatGet(std::span<const std::uint8_t> fat, std::uint32_t cluster) {
  std::size_t at = static_cast<std::size_t>(cluster) * 3 / 2;
  if (at + 1 >= fat.size()) return 0;
  std::uint16_t pair = Get16(fat, at);
  return (cluster & 1) != 0 ? static_cast<std::uint16_t>(pair >> 4)
                            : static_cast<std::uint16_t>(pair & 0xFFF);
}

void FatSet(std::span<std::uint8_t> fat, std::uint32_t cluster, std::uint16_t value) {
  std::size_t at = static_cast<std::size_t>(cluster) * 3 / 2;
  if (at + 1 >= fat.size()) return;
  value &= 0xFFF;
  if ((cluster & 1) != 0) {
    fat[at] = static_cast<std::uint8_t>((fat[at] & 0x0F) | ((value & 0x0F) << 4));
    fat[at + 1] = static_cast<std::uint8_t>(value >> 4);
  } else {
    fat[at] = static_cast<std::uint8_t>(value & 0xFF);
    fat[at + 1] = static_cast<std::uint8_t>((fat[at + 1] & 0xF0) | (value >> 8));
  }
}

bool ReadChain(std::span<const std::uint8_t> fat, const Layout& layout, std::uint32_t first,
               std::uint32_t limit, std::vector<std::uint32_t>* chain) {
  chain->clear();
  std::uint32_t cluster = first;
  // A chain longer than the disk has clusters goes round in a loop.
  std::uint32_t cap = limit < layout.cluster_count ? limit : layout.cluster_count;
  for (;;) {
    if (!layout.ValidCluster(cluster) || chain->size() >= cap) return false;
    chain->push_back(cluster);
    std::uint16_t next = FatGet(fat, cluster);
    if (EndOfChain(next)) return true;
    cluster = next;
  }
}

DirEntry DecodeEntry(std::span<const std::uint8_t, kEntryBytes> raw) {
  DirEntry e;
  std::memcpy(e.name, raw.data(), 11);
  e.attr = raw[11];
  std::memcpy(e.reserved, raw.data() + 12, 10);
  e.time = Get16(raw, 22);
  e.date = Get16(raw, 24);
  e.first_cluster = Get16(raw, 26);
  e.size = Get32(raw, 28);
  return e;
}

void EncodeEntry(const DirEntry& entry, std::span<std::uint8_t, kEntryBytes> raw) {
  std::memcpy(raw.data(), entry.name, 11);
  raw[11] = entry.attr;
  std::memcpy(raw.data() + 12, entry.reserved, 10);
  Put16(raw, 22, entry.time);
  Put16(raw, 24, entry.date);
  Put16(raw, 26, entry.first_cluster);
  Put32(raw, 28, entry.size);
}

std::uint8_t NameChecksum(const std::uint8_t (&name)[11]) {
  std::uint8_t sum = 0;
  for (std::uint8_t c : name) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
  return sum;
}

std::string EntryName(const std::uint8_t (&name)[11]) {
  std::string base;
  std::string ext;
  for (int i = 0; i < 8; ++i) base += static_cast<char>(i == 0 && name[0] == 0x05 ? 0xE5 : name[i]);
  for (int i = 8; i < 11; ++i) ext += static_cast<char>(name[i]);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

bool MakeShortName(std::string_view text, std::uint8_t (&name)[11]) {
  std::memset(name, ' ', sizeof name);
  std::size_t dot = text.find('.');
  std::string_view base = text.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (ext.find('.') != std::string_view::npos) return false;
  auto put = [&](std::string_view part, int at) {
    for (char ch : part) {
      auto c = static_cast<unsigned char>(ch);
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
      if (!AllowedCharacter(c)) return false;
      name[at++] = c;
    }
    return true;
  };
  if (!put(base, 0) || !put(ext, 8)) return false;
  if (name[0] == kDeletedMark) name[0] = 0x05;
  return true;
}

}  // namespace pc::fat12
