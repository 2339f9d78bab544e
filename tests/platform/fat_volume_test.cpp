// The FAT volume format on its own: the format table, boot sectors and layouts (checked against
// what mkfs.fat makes and fsck.fat reports), FAT12 and FAT16 entries, chains, entries and names.
#include "platform/dos/fat_volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/disk_tools.h"
#include "tests/support/files.h"

namespace {

using pc::FloppyFormat;
using testing_support::Shell;
namespace fat = pc::fat;

using testing_support::ReadAt;

TEST(FatVolume, TheFormatTableGivesEachFloppysLayoutAndItsDosTotal) {
  // Totals as DOS reports them for these disks (data clusters times cluster size).
  const struct {
    FloppyFormat id;
    const char* name;
    // The last two columns depend on each other: data_offset + data_bytes is the image size, for
    // 360K 6144 + 362496 = 368640.
    std::uint32_t data_bytes, data_offset, clusters;
  } cases[] = {
      {FloppyFormat::k360K, "360K", 362496, 0x1800, 354},
      {FloppyFormat::k720K, "720K", 730112, 0x1C00, 713},
      {FloppyFormat::k1200K, "1.2M", 1213952, 0x3A00, 2371},
      {FloppyFormat::k1440K, "1.44M", 1457664, 0x4200, 2847},
  };
  for (const auto& c : cases) {
    const fat::DiskFormat& f = fat::FormatOf(c.id);
    EXPECT_EQ(f.name, std::string_view(c.name));
    EXPECT_EQ(f.DataBytes(), c.data_bytes) << c.name;
    // Pointers are compared, not contents: the lookup by name and the one by id must give the same
    // table entry.
    EXPECT_EQ(fat::FindFormat(c.name), &f);
    std::vector<std::uint8_t> image = fat::FormatFloppy(c.id, 0x12345678);
    ASSERT_EQ(image.size(), f.ImageBytes());
    // The arguments are the bytes from the volume's start, its offset in the file and the size of
    // the whole file; for a floppy image the volume is the file.
    fat::LayoutResult r = fat::DecodeVolume(image, 0, image.size());
    ASSERT_TRUE(r.layout) << r.why;
    EXPECT_EQ(r.layout->floppy, c.id);
    EXPECT_EQ(r.layout->type, fat::FatType::kFat12);
    EXPECT_EQ(r.layout->data_offset, c.data_offset);
    EXPECT_EQ(r.layout->first_data_sector, f.FirstDataSector());
    EXPECT_EQ(r.layout->cluster_count, c.clusters);
    EXPECT_EQ(r.layout->TotalBytes(), c.data_bytes);
    EXPECT_EQ(r.layout->media, f.media);
    // The first FAT follows the single boot sector at byte 512. On a blank floppy all of the data
    // area must come out as free.
    EXPECT_EQ(fat::FreeBytes(std::span(image).subspan(512, r.layout->fat_bytes), *r.layout),
              c.data_bytes);
    // The fields the formatter wrote read back through the same names.
    fat::BootParams p = fat::ReadBootParams(std::span(image).first<512>());
    EXPECT_EQ(p.serial, 0x12345678u);
    EXPECT_EQ(p.sectors_per_track, f.sectors_per_track);
    EXPECT_EQ(p.heads, f.heads);
  }
  // The lookup ignores case but wants the whole name: "1.4M" is no shorthand for 1.44M, and an
  // empty name finds nothing.
  EXPECT_EQ(fat::FindFormat("1.44m"), &fat::FormatOf(FloppyFormat::k1440K));
  EXPECT_EQ(fat::FindFormat("1.4M"), nullptr);
  EXPECT_EQ(fat::FindFormat(""), nullptr);
}

// Volumes as mkfs.fat makes them, at the start of the file or further in, read with the layout
// that fsck.fat reports, and a file that mtools wrote found through its FAT.
TEST(FatVolume, VolumesMadeByMkfsFatDecodeToTheLayoutFsckFatReports) {
  const struct {
    const char* options;
    // In sectors, as --offset takes it, while `kib` is in the unit of mkfs.fat's size argument.
    std::uint64_t offset_sectors;
    std::uint64_t kib;
    fat::FatType type;
  } cases[] = {
      {"", 0, 360, fat::FatType::kFat12},
      {"", 0, 1440, fat::FatType::kFat12},
      {"-s 8", 0, 8192, fat::FatType::kFat12},
      {"-F 12 -s 4", 1, 4096, fat::FatType::kFat12},
      {"-F 16 -s 1", 0, 20480, fat::FatType::kFat16},
      {"-F 16", 63, 20480, fat::FatType::kFat16},
      {"-F 16 -s 16 -r 1024", 2048, 204800, fat::FatType::kFat16},
      {"-F 16 -s 64", 0, 2047000, fat::FatType::kFat16},
  };
  testing_support::TempDir dir;
  // 70000 bytes need more than one cluster at each size used, from 137 clusters of 512 bytes to 3
  // of 32 KB, and leave the last one partly filled.
  std::string payload(70000, 'x');
  // The pattern repeats every 23 bytes, which divides no cluster size, so neighbouring clusters
  // differ and a chain followed in the wrong order shows up in the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 23);
  dir.Write("PAYLOAD.BIN", payload);
  for (const auto& c : cases) {
    std::string image = dir.File("v.img");
    // mkfs.fat -C creates the file and fails on one that exists.
    std::filesystem::remove(image);
    std::uint64_t offset = c.offset_sectors * 512;
    std::string label = std::string(c.options) + " at sector " + std::to_string(c.offset_sectors);
    std::string mkfs = "mkfs.fat " + std::string(c.options) +
                       (offset != 0 ? " --offset " + std::to_string(c.offset_sectors) : "") +
                       " -C '" + image + "' " + std::to_string(c.kib);
    ASSERT_EQ(Shell(mkfs).status, 0) << mkfs;
    // The same place as above, but in bytes, as mtools wants it: sector 63 is 32256.
    std::string at = "'" + image + "@@" + std::to_string(offset) + "'";
    ASSERT_EQ(Shell("mcopy -i " + at + " '" + dir.File("PAYLOAD.BIN") + "' ::PAYLOAD.BIN").status,
              0);

    // The boot sector alone is enough to work out the layout; the offset and file size are there
    // to place the volume and to check that it fits.
    fat::LayoutResult r =
        fat::DecodeVolume(ReadAt(image, offset, 512), offset, std::filesystem::file_size(image));
    ASSERT_TRUE(r.layout) << label << ": " << r.why;
    const fat::Layout& l = *r.layout;
    // The positions fsck.fat reports count from the volume's start, so `offset` is taken off the
    // layout's own positions before they are compared.
    std::map<std::string, std::uint64_t> fsck =
        testing_support::FsckNumbers(testing_support::FsckVolume(image, offset, "-v -n").text);
    EXPECT_EQ(l.type, c.type) << label;
    EXPECT_EQ(fsck["bit entries"], c.type == fat::FatType::kFat16 ? 16u : 12u) << label;
    EXPECT_EQ(l.volume_offset, offset) << label;
    EXPECT_EQ(l.cluster_bytes, fsck["bytes per cluster"]) << label;
    EXPECT_EQ(l.fat_offset - offset, fsck["first FAT"]) << label;
    EXPECT_EQ(l.fat_bytes, fsck["bytes per FAT"]) << label;
    EXPECT_EQ(l.root_offset - offset, fsck["root"]) << label;
    EXPECT_EQ(l.root_entries, fsck["root entries"]) << label;
    EXPECT_EQ(l.data_offset - offset, fsck["data"]) << label;
    // Unlike data_offset, first_data_sector counts from the start of the volume, so nothing is
    // subtracted.
    EXPECT_EQ(l.first_data_sector * 512u, fsck["data"]) << label;
    EXPECT_EQ(l.cluster_count, fsck["data clusters"]) << label;

    std::vector<std::uint8_t> fat_bytes = ReadAt(image, l.fat_offset, l.fat_bytes);
    // The clusters in use are those of the payload, so this also checks that free entries are told
    // from linked ones.
    EXPECT_EQ(fat::FreeClusters(fat_bytes, l), l.cluster_count - fsck["used clusters"]) << label;
    EXPECT_EQ(fat::FreeBytes(fat_bytes, l),
              static_cast<std::uint64_t>(l.cluster_count - fsck["used clusters"]) * l.cluster_bytes)
        << label;
    // The payload's entry is the root's first, and its chain holds its bytes in order.
    std::vector<std::uint8_t> raw = ReadAt(image, l.root_offset, 32);
    // The fixed-size span below takes 32 bytes on trust; a short read must stop here.
    ASSERT_EQ(raw.size(), 32u);
    fat::DirEntry e = fat::DecodeEntry(std::span<const std::uint8_t, 32>(raw.data(), 32));
    EXPECT_EQ(fat::EntryName(e.name), "PAYLOAD.BIN") << label;
    // The last argument is the longest chain accepted. No sound chain can have more clusters than
    // the volume, so cluster_count refuses none.
    std::optional<std::vector<std::uint32_t>> chain =
        fat::ReadChain(fat_bytes, l, e.first_cluster, l.cluster_count);
    ASSERT_TRUE(chain) << label;
    // Rounded up to whole clusters: with 2048-byte clusters, (70000 + 2047) / 2048 = 35.
    EXPECT_EQ(chain->size(), (payload.size() + l.cluster_bytes - 1) / l.cluster_bytes) << label;
    std::string back;
    for (std::uint32_t cluster : *chain) {
      std::vector<std::uint8_t> bytes = ReadAt(image, l.ClusterOffset(cluster), l.cluster_bytes);
      back.append(bytes.begin(), bytes.end());
    }
    // Whole clusters were read, so the unused rest of the last one is cut off before comparing.
    back.resize(payload.size());
    EXPECT_EQ(back, payload) << label;
    // A floppy format is reported only for a volume at the start of the file whose size is one of
    // the known formats; the same FAT12 type at 4 or 8 MB gives none.
    EXPECT_EQ(l.floppy.has_value(), offset == 0 && (c.kib == 360 || c.kib == 1440)) << label;
  }
}

// A FAT16 volume of 20 MB as DOS lays it out: 2 KB clusters, 512 root entries, 40 sectors a FAT.
fat::BootParams Fat16Params() {
  fat::BootParams p;
  p.sectors_per_cluster = 4;
  p.root_entries = 512;
  p.total_sectors = 40960;
  p.media = 0xF8;
  // One boot sector, two FATs and 32 root sectors leave 40847 sectors, or 10211 clusters. With the
  // two reserved entries that takes 10213 * 2 = 20426 bytes, which just fits 40 sectors (20480)
  // and not 39.
  p.sectors_per_fat = 40;
  p.sectors_per_track = 63;
  p.heads = 16;
  return p;
}

TEST(FatVolume, VolumesThatAreNoFat12OrFat16AreRefusedWithTheReason) {
  // FormatVolume returns only the area before the data, not a whole volume: 113 sectors here. That
  // is why its size serves as the data offset further down.
  std::vector<std::uint8_t> good = fat::FormatVolume(Fat16Params());
  ASSERT_FALSE(good.empty());
  constexpr std::uint64_t kVolume = 40960 * 512;
  struct Case {
    const char* why;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // changed bytes
    std::uint64_t offset = 0;
    std::uint64_t file_bytes = kVolume;
  };
  // Each row breaks one rule. Sectors per FAT are at bytes 22 and 23: 39 is one too few for the
  // clusters, and 0x7FFF twice is more than the 40960 sectors of the volume. A FAT32 volume is
  // recognised by having neither root entries nor a 16-bit FAT size. The row whose offset lies
  // past the end of the file must report 0 bytes left, not a wrapped unsigned difference.
  const Case cases[] = {
      {"no boot sector signature", {{511, 0x00}}},
      {"no FAT boot sector parameters (2048 bytes a sector)", {{12, 0x08}}},
      {"no FAT boot sector parameters", {{13, 6}}},
      {"no FAT boot sector parameters", {{16, 3}}},  // three FATs
      {"no FAT boot sector parameters", {{14, 0}}},  // no reserved sector
      {"a FAT32 file system", {{17, 0}, {18, 0}, {22, 0}}},
      {"its boot sector gives 20971520 bytes, the file has 20971519", {}, 0, kVolume - 1},
      {"its boot sector gives 20971520 bytes, the file has 20971008 from the volume's start",
       {},
       512,
       kVolume},
      {"its boot sector gives 20971520 bytes, the file has 0 from the volume's start",
       {},
       kVolume + 512,
       kVolume},
      {"its FAT is too small for the disk", {{22, 39}}},
      {"its boot sector leaves no room for data", {{22, 0xFF}, {23, 0x7F}}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so changes do not add up. It is one sector long, and the changed
    // bytes must lie below 512.
    std::vector<std::uint8_t> boot(good.begin(), good.begin() + 512);
    for (auto [at, value] : c.bytes) boot[at] = value;
    fat::LayoutResult r = fat::DecodeVolume(boot, c.offset, c.file_bytes);
    EXPECT_FALSE(r.layout) << c.why;
    EXPECT_EQ(r.why, c.why);
  }
  // A volume further into a larger file is read where it lies.
  fat::LayoutResult r = fat::DecodeVolume(std::span(good).first(512), 32256, kVolume + 32256);
  ASSERT_TRUE(r.layout) << r.why;
  EXPECT_EQ(r.layout->type, fat::FatType::kFat16);
  EXPECT_EQ(r.layout->data_offset, 32256u + good.size());
  // The volume is not at the start of the file and has no floppy's size, so no format is named.
  EXPECT_FALSE(r.layout->floppy);
  EXPECT_EQ(fat::DecodeVolume(std::span(good).first(511), 0, kVolume).why,
            "too short for a boot sector");
}

// Both sides of each limit are tried: 4084 is the last count for FAT12 and 65524 the last for
// FAT16. Beyond that there is no type to give.
TEST(FatVolume, TheFatTypeFollowsTheClusterCount) {
  EXPECT_EQ(fat::TypeForClusters(1), fat::FatType::kFat12);
  EXPECT_EQ(fat::TypeForClusters(4084), fat::FatType::kFat12);
  EXPECT_EQ(fat::TypeForClusters(4085), fat::FatType::kFat16);
  EXPECT_EQ(fat::TypeForClusters(65524), fat::FatType::kFat16);
  EXPECT_EQ(fat::TypeForClusters(65525), std::nullopt);
  // The formatter writes the type it gives: FAT16 from 4085 clusters.
  fat::BootParams p = Fat16Params();
  std::vector<std::uint8_t> area = fat::FormatVolume(p);
  // Bytes 54 to 61 hold the type as eight blank-padded characters without a terminator. The 10211
  // clusters of these parameters make it FAT16.
  EXPECT_EQ(std::string(area.begin() + 54, area.begin() + 62), "FAT16   ");
  // The 40847 data sectors now give 40847 / 16 = 2552 whole clusters, below 4085, so the label
  // changes although no field names the type.
  p.sectors_per_cluster = 16;  // 2552 clusters
  area = fat::FormatVolume(p);
  EXPECT_EQ(std::string(area.begin() + 54, area.begin() + 62), "FAT12   ");
  // A cluster must be a power of two sectors. The formatter reports parameters it cannot use by an
  // empty result.
  p.sectors_per_cluster = 3;
  EXPECT_TRUE(fat::FormatVolume(p).empty());
}

TEST(FatVolume, Fat12EntriesPackTwoInThreeBytes) {
  fat::FatEntries entries(fat::FatType::kFat12);
  // Nine bytes hold six entries of 12 bits, numbers 0 to 5.
  std::vector<std::uint8_t> fat(9, 0);
  entries.Set(fat, 2, 0x123);
  entries.Set(fat, 3, 0xABC);
  entries.Set(fat, 4, 0xFFF);
  // Entry 2 starts at byte 2 * 3 / 2 = 3. Byte 4 is shared: its low nibble is the 1 of 0x123, its
  // high nibble the C of 0xABC, which gives 0xC1. The upper digits of entry 3 fill byte 5.
  EXPECT_EQ(fat[3], 0x23);
  EXPECT_EQ(fat[4], 0xC1);
  EXPECT_EQ(fat[5], 0xAB);
  EXPECT_EQ(entries.Get(fat, 2), 0x123u);
  EXPECT_EQ(entries.Get(fat, 3), 0xABCu);
  EXPECT_EQ(entries.Get(fat, 4), 0xFFFu);
  entries.Set(fat, 3, 0);  // its neighbours keep their nibbles
  EXPECT_EQ(entries.Get(fat, 2), 0x123u);
  EXPECT_EQ(entries.Get(fat, 4), 0xFFFu);
  entries.Set(fat, 40, 0x555);  // outside: nothing written, reads as free
  EXPECT_EQ(entries.Get(fat, 40), 0u);
  EXPECT_TRUE(entries.IsEnd(0xFF8));
  // The bad mark lies just below the end marks and must not be taken for one, or a chain into a
  // bad cluster would look complete.
  EXPECT_FALSE(entries.IsEnd(entries.BadMark()));
  // The argument counts entries, not clusters: three take 4.5 bytes, rounded up to 5.
  EXPECT_EQ(entries.BytesFor(3), 5u);
}

TEST(FatVolume, Fat16EntriesAreLittleEndianWords) {
  fat::FatEntries entries(fat::FatType::kFat16);
  std::vector<std::uint8_t> fat(8, 0);
  entries.Set(fat, 1, 0xFFF8);
  entries.Set(fat, 2, 0x1234);
  EXPECT_EQ(fat[2], 0xF8);
  EXPECT_EQ(fat[3], 0xFF);
  EXPECT_EQ(fat[4], 0x34);
  EXPECT_EQ(fat[5], 0x12);
  EXPECT_EQ(entries.Get(fat, 2), 0x1234u);
  // Eight bytes hold entries 0 to 3, so 4 is the first one outside: the write is dropped and the
  // read gives 0.
  entries.Set(fat, 4, 7);  // outside
  EXPECT_EQ(entries.Get(fat, 4), 0u);
  EXPECT_TRUE(entries.IsEnd(0xFFF8));
  EXPECT_FALSE(entries.IsEnd(0xFF8));  // a cluster number on FAT16
  EXPECT_EQ(entries.BadMark(), 0xFFF7u);
  EXPECT_EQ(entries.BytesFor(3), 6u);
}

TEST(FatVolume, ChainsEndAtTheirMarkAndDamagedOnesAreRefused) {
  const struct {
    const char* name;
    // Cluster and the value of its entry. Entries not listed stay 0, which means free.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;  // as FAT12 values
    std::uint32_t first;
    bool ok;
    std::size_t length;
  } cases[] = {
      {"three clusters", {{2, 3}, {3, 7}, {7, 0xFF8}}, 2, true, 3},
      {"one cluster", {{5, 0xFFF}}, 5, true, 1},
      {"a loop", {{2, 3}, {3, 4}, {4, 2}}, 2, false, 0},
      {"onto itself", {{6, 6}}, 6, false, 0},
      {"outside the disk", {{2, 12}}, 2, false, 0},
      {"a free entry", {{2, 3}}, 2, false, 0},
      {"cluster 1", {{2, 1}}, 2, false, 0},
      {"first cluster 0", {}, 0, false, 0},
      {"a bad cluster", {{2, 0xFF7}}, 2, false, 0},
  };
  // The same chains run on both types, since the rules for following them do not depend on the
  // entry width.
  for (fat::FatType type : {fat::FatType::kFat12, fat::FatType::kFat16}) {
    fat::Layout layout;
    layout.type = type;
    layout.cluster_count = 10;  // clusters 2..11
    fat::FatEntries entries = layout.Entries();
    for (const auto& c : cases) {
      // 24 bytes hold the 12 entries 0 to 11 on FAT16, and more than enough on FAT12.
      std::vector<std::uint8_t> fat(24, 0);
      // Values from 0xFF0 up are marks and keep their distance from the end mark of the type:
      // 0xFF8 is 7 below 0xFFF, so FAT16 gets the value 7 below its own end mark. The unsigned
      // subtraction wraps and the addition brings it back.
      for (auto [cluster, value] : c.links)
        entries.Set(fat, cluster, value >= 0xFF0 ? value - 0xFFF + entries.EndMark() : value);
      // The limit of 100 is far above the ten clusters, so it cannot be what refuses a sound chain
      // here.
      std::optional<std::vector<std::uint32_t>> chain = fat::ReadChain(fat, layout, c.first, 100);
      EXPECT_EQ(chain.has_value(), c.ok) << c.name;
      if (chain) {
        EXPECT_EQ(chain->size(), c.length) << c.name;
      }
    }
    // A limit below the chain's length refuses it too.
    std::vector<std::uint8_t> fat(24, 0);
    // Two clusters, 2 and 3: a limit of 1 is too small and 2 is just enough, so the limit itself
    // is allowed.
    entries.Set(fat, 2, 3);
    entries.Set(fat, 3, entries.EndMark());
    EXPECT_FALSE(fat::ReadChain(fat, layout, 2, 1));
    EXPECT_TRUE(fat::ReadChain(fat, layout, 2, 2));
  }
}

TEST(FatVolume, DirectoryEntriesRoundTripFieldByField) {
  std::uint8_t raw[32];
  // The values run from 1 to 218 without a repeat, so a field read from the wrong place or with
  // its bytes swapped cannot match by chance.
  for (int i = 0; i < 32; ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
  fat::DirEntry e = fat::DecodeEntry(raw);
  EXPECT_EQ(e.attr, raw[11]);
  EXPECT_EQ(e.time, raw[22] | raw[23] << 8);
  EXPECT_EQ(e.date, raw[24] | raw[25] << 8);
  EXPECT_EQ(e.first_cluster, raw[26] | raw[27] << 8);
  // Byte 31 is 218, which shifted by 24 would not fit a signed int; it is made unsigned before the
  // shift.
  EXPECT_EQ(e.size, static_cast<std::uint32_t>(raw[28] | raw[29] << 8 | raw[30] << 16) |
                        static_cast<std::uint32_t>(raw[31]) << 24);
  // The date in the high half makes packed values sort by time.
  EXPECT_EQ(e.Packed(), static_cast<std::uint32_t>(e.date) << 16 | e.time);
  std::uint8_t back[32];
  fat::EncodeEntry(e, back);
  // All 32 bytes are compared, including 12 to 21, which the checks above do not look at: an entry
  // written back must not lose them.
  EXPECT_EQ(std::memcmp(raw, back, 32), 0);
  // The long-name attribute contains the volume label bit, so IsVolumeLabel has to rule out long
  // names and not just test that bit.
  e.attr = pc::kAttrLongName;
  EXPECT_TRUE(e.IsLongName());
  EXPECT_FALSE(e.IsVolumeLabel());
  e.attr = pc::kAttrVolumeLabel | pc::kAttrArchive;
  EXPECT_TRUE(e.IsVolumeLabel());
}

TEST(FatVolume, ShortNamesAreUpperCasedBlankPaddedAndChecked) {
  const struct {
    const char* text;
    // Eight characters of name and three of extension, blank-padded, with no dot stored.
    const char* field;  // null: refused
    const char* shown;
  } cases[] = {
      {"meal.dat", "MEAL    DAT", "MEAL.DAT"},
      {"NUTRIX3.EXE", "NUTRIX3 EXE", "NUTRIX3.EXE"},
      {"README", "README     ", "README"},
      {"A.B", "A       B  ", "A.B"},
      {"~$(1)-!.@#", "~$(1)-! @# ", "~$(1)-!.@#"},
      {"\xE5X", "\x05X         ", "\xE5X"},
      {"NINECHARS", nullptr, nullptr},
      {"NAME.LONG", nullptr, nullptr},
      {"A.B.C", nullptr, nullptr},
      {".EXT", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"A B", nullptr, nullptr},
      {"A+B", nullptr, nullptr},
      {"A*", nullptr, nullptr},
      {"A\\B", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::uint8_t field[11];
    bool ok = fat::MakeShortName(c.text, field);
    EXPECT_EQ(ok, c.field != nullptr) << c.text;
    // A refused name leaves nothing in `field` to compare, and its expected strings are null.
    if (!ok) continue;
    // The field has no terminator, so its length is given explicitly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 11), c.field) << c.text;
    EXPECT_EQ(fat::EntryName(field), c.shown) << c.text;
  }
}

}  // namespace
