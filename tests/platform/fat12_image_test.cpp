// The FAT12 on-disk format on its own: boot sectors, FAT entries, chains, entries and names.
#include "platform/dos/fat12_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using pc::FloppyFormat;
namespace fat12 = pc::fat12;

// The expected offsets follow from the layout order: one boot sector, two FATs, the root
// directory, then the clusters. For 360K that is 512 + 2 * 1024 = 0xA00 for the root, 112 entries
// of 32 bytes up to 0x1800, and (368640 - 6144) / 1024 = 354 clusters.
TEST(Fat12Image, BlankImagesDecodeToTheirFormatsLayout) {
  const struct {
    FloppyFormat format;
    std::uint32_t bytes, root_offset, data_offset, cluster_bytes, clusters;
  } cases[] = {
      {FloppyFormat::k360K, 368640, 0xA00, 0x1800, 1024, 354},
      {FloppyFormat::k720K, 737280, 0xE00, 0x1C00, 1024, 713},
      {FloppyFormat::k1200K, 1228800, 0x1E00, 0x3A00, 512, 2371},
      {FloppyFormat::k1440K, 1474560, 0x2600, 0x4200, 512, 2847},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> image = fat12::FormatImage(c.format, 0x12345678);
    ASSERT_EQ(image.size(), c.bytes);
    fat12::Layout layout;
    std::string why;
    ASSERT_TRUE(fat12::DecodeBootSector(image, image.size(), &layout, &why)) << why;
    EXPECT_EQ(layout.format, c.format);
    EXPECT_EQ(layout.fat_offset, 512u);
    EXPECT_EQ(layout.fat_count, 2u);
    EXPECT_EQ(layout.root_offset, c.root_offset);
    EXPECT_EQ(layout.data_offset, c.data_offset);
    EXPECT_EQ(layout.cluster_bytes, c.cluster_bytes);
    EXPECT_EQ(layout.cluster_count, c.clusters);
    // Both FATs start with the media byte and an end mark; the serial is little-endian.
    EXPECT_EQ(image[512], image[21]);
    EXPECT_EQ(image[512 + layout.fat_bytes], image[21]);
    // The span holds the first FAT alone, so index 1 is counted from its start and not from the
    // start of the image.
    EXPECT_EQ(fat12::FatGet(std::span(image).subspan(512, layout.fat_bytes), 1), 0xFFF);
    EXPECT_EQ(image[39], 0x78);
    EXPECT_EQ(image[42], 0x12);
  }
}

// Each case damages a fresh copy of one valid 720K image, so the expected reason comes from that
// case's change alone. The text is compared exactly, and a change of wording in the decoder fails
// here.
TEST(Fat12Image, BootSectorsThatAreNoFloppyAreRefusedWithTheReason) {
  std::vector<std::uint8_t> good = fat12::FormatImage(FloppyFormat::k720K, 1);
  struct Case {
    const char* why;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // changed bytes
    std::size_t size = 737280;
  };
  // Offsets 19 and 20 hold the sector count, low byte first. A 720K disk has 1440 = 0x05A0
  // sectors; setting the high byte to 2 gives 0x02A0 = 672 sectors, or 344064 bytes, while 0x02D0
  // = 720 sectors is a real format that disagrees with the file size. With one sector a FAT has
  // room for 341 entries, too few for 713 clusters.
  const Case cases[] = {
      {"no boot sector signature", {{510, 0x00}}},
      {"no FAT boot sector parameters (1024 bytes a sector)", {{12, 0x04}}},
      {"no FAT boot sector parameters", {{13, 3}}},  // sectors a cluster not a power of two
      {"no FAT boot sector parameters", {{16, 0}}},  // no FAT
      {"no FAT boot sector parameters", {{17, 7}}},  // root entries not whole sectors
      {"its boot sector gives 344064 bytes, no floppy format", {{20, 0x02}}},
      {"its boot sector gives 368640 bytes, the file has 737280", {{19, 0xD0}, {20, 0x02}}},
      {"its boot sector gives 737280 bytes, the file has 368640", {}, 368640},
      {"too short for a boot sector", {}, 100},
      {"its FAT is too small for the disk", {{22, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> image = good;
    // Resizing comes before patching, so a case that shortens the image must keep its changed
    // offsets below the new size.
    image.resize(c.size);
    for (auto [at, value] : c.bytes) image[at] = value;
    fat12::Layout layout;
    std::string why;
    EXPECT_FALSE(fat12::DecodeBootSector(image, image.size(), &layout, &why)) << c.why;
    EXPECT_EQ(why, c.why);
  }
}

// Entry n starts at byte n * 3 / 2. Entry 2 fills byte 3 and the low nibble of byte 4; entry 3
// takes the high nibble of byte 4 and all of byte 5. So 0x123 and 0xABC are stored as 23 C1 AB.
TEST(Fat12Image, FatEntriesPackTwoInThreeBytes) {
  std::vector<std::uint8_t> fat(9, 0);
  fat12::FatSet(fat, 2, 0x123);
  fat12::FatSet(fat, 3, 0xABC);
  fat12::FatSet(fat, 4, 0xFFF);
  EXPECT_EQ(fat[3], 0x23);
  EXPECT_EQ(fat[4], 0xC1);
  EXPECT_EQ(fat[5], 0xAB);
  EXPECT_EQ(fat12::FatGet(fat, 2), 0x123);
  EXPECT_EQ(fat12::FatGet(fat, 3), 0xABC);
  EXPECT_EQ(fat12::FatGet(fat, 4), 0xFFF);
  fat12::FatSet(fat, 3, 0);  // its neighbours keep their nibbles
  EXPECT_EQ(fat12::FatGet(fat, 2), 0x123);
  EXPECT_EQ(fat12::FatGet(fat, 4), 0xFFF);
  fat12::FatSet(fat, 40, 0x555);  // outside: nothing written, reads as free
  EXPECT_EQ(fat12::FatGet(fat, 40), 0);
}

TEST(Fat12Image, ChainsEndAtTheirMarkAndDamagedOnesAreRefused) {
  fat12::Layout layout;
  layout.cluster_count = 10;  // clusters 2..11
  // Links are pairs of a cluster and its FAT value; entries not listed stay 0, which means free.
  // Both 0xFF8 and 0xFFF end a chain, while 0xFF7 marks a bad cluster. The value 12 is the first
  // one past the last cluster, 11.
  const struct {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> links;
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
  for (const auto& c : cases) {
    // 18 bytes hold exactly 12 entries, 0 to 11, which covers the last valid cluster.
    std::vector<std::uint8_t> fat(18, 0);
    for (auto [cluster, value] : c.links) fat12::FatSet(fat, cluster, value);
    std::vector<std::uint32_t> chain;
    // The limit of 100 is far above the 10 clusters, so a short chain cannot be refused for its
    // length.
    EXPECT_EQ(fat12::ReadChain(fat, layout, c.first, 100, &chain), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(chain.size(), c.length) << c.name;
    }
  }
  // A limit below the chain's length refuses it too.
  std::vector<std::uint8_t> fat(18, 0);
  fat12::FatSet(fat, 2, 3);
  fat12::FatSet(fat, 3, 0xFFF);
  std::vector<std::uint32_t> chain;
  EXPECT_FALSE(fat12::ReadChain(fat, layout, 2, 1, &chain));
}

TEST(Fat12Image, DirectoryEntriesRoundTripFieldByField) {
  std::uint8_t raw[32];
  // The 32 values run from 1 to 218 without repeating, so a swapped or misplaced field shows up as
  // a mismatch.
  for (int i = 0; i < 32; ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
  fat12::DirEntry e = fat12::DecodeEntry(raw);
  EXPECT_EQ(e.attr, raw[11]);
  EXPECT_EQ(e.time, raw[22] | raw[23] << 8);
  EXPECT_EQ(e.date, raw[24] | raw[25] << 8);
  EXPECT_EQ(e.first_cluster, raw[26] | raw[27] << 8);
  // The top byte is 218, which would overflow a signed int when shifted by 24, so it is widened to
  // unsigned first.
  EXPECT_EQ(e.size, static_cast<std::uint32_t>(raw[28] | raw[29] << 8 | raw[30] << 16) |
                        static_cast<std::uint32_t>(raw[31]) << 24);
  EXPECT_EQ(e.Packed(), static_cast<std::uint32_t>(e.date) << 16 | e.time);
  std::uint8_t back[32];
  fat12::EncodeEntry(e, back);
  // Comparing the whole entry also covers the name and bytes 12 to 21, which have no check of
  // their own above.
  EXPECT_EQ(std::memcmp(raw, back, 32), 0);
  // 0x0F includes the volume label bit 0x08, so a long name entry must be told apart from a real
  // label.
  e.attr = 0x0F;
  EXPECT_TRUE(e.IsLongName());
  EXPECT_FALSE(e.IsVolumeLabel());
}

// The field is eight name bytes and three extension bytes without the dot. A leading 0xE5 would
// mark a deleted entry on disk, so it is stored as 0x05 and turned back when the name is shown.
TEST(Fat12Image, ShortNamesAreUpperCasedBlankPaddedAndChecked) {
  const struct {
    const char* text;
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
    bool ok = fat12::MakeShortName(c.text, field);
    EXPECT_EQ(ok, c.field != nullptr) << c.text;
    if (!ok) continue;
    // The field has no terminating zero, so its length of 11 is given explicitly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 11), c.field) << c.text;
    EXPECT_EQ(fat12::EntryName(field), c.shown) << c.text;
  }
}

}  // namespace
