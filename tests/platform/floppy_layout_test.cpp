// Blank floppy images and the floppy checks of their boot sectors (fat::DecodeFloppy).
#include "platform/dos/fat_volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using pc::FloppyFormat;
namespace fat = pc::fat;

TEST(FloppyLayout, BlankImagesDecodeToTheirFormatsLayout) {
  // For 360K, one boot sector and two FATs of 2 sectors put the root at sector 5, or 0xA00. Its 7
  // sectors put the data at sector 12, or 0x1800, and the other 708 of the 720 sectors make 354
  // clusters of 2.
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
    // The serial has four different bytes, so the checks at bytes 39 and 42 can tell their order.
    std::vector<std::uint8_t> image = fat::FormatFloppy(c.format, 0x12345678);
    ASSERT_EQ(image.size(), c.bytes);
    fat::LayoutResult decoded = fat::DecodeFloppy(image, image.size());
    ASSERT_TRUE(decoded.layout) << decoded.why;
    const fat::Layout& layout = *decoded.layout;
    EXPECT_EQ(layout.floppy, c.format);
    EXPECT_EQ(layout.fat_offset, 512u);
    EXPECT_EQ(layout.fat_count, 2u);
    EXPECT_EQ(layout.root_offset, c.root_offset);
    EXPECT_EQ(layout.data_offset, c.data_offset);
    EXPECT_EQ(layout.cluster_bytes, c.cluster_bytes);
    EXPECT_EQ(layout.cluster_count, c.clusters);
    // Both FATs start with the media byte and an end mark; the serial is little-endian.
    EXPECT_EQ(image[512], image[21]);
    // The second FAT starts right where the first one ends.
    EXPECT_EQ(image[512 + layout.fat_bytes], image[21]);
    EXPECT_EQ(fat::EntriesOf(fat::FatType::kFat12)
                  .Get(std::span(image).subspan(512, layout.fat_bytes), 1),
              0xFFF);
    EXPECT_EQ(image[39], 0x78);
    EXPECT_EQ(image[42], 0x12);
  }
}

TEST(FloppyLayout, BootSectorsThatAreNoFloppyAreRefusedWithTheReason) {
  std::vector<std::uint8_t> good = fat::FormatFloppy(FloppyFormat::k720K, 1);
  struct Case {
    const char* why;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // changed bytes
    std::size_t size = 737280;
  };
  // The sector size is at byte 11 and the sector total at 19, both low byte first. A 720K disk has
  // 1440 sectors, 0x05A0; 2 in byte 20 makes that 0x02A0, which is 672 sectors or 344064 bytes. A
  // FAT of one sector holds 341 entries of 12 bits, too few for over 700 clusters.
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
    // The size is set before the bytes change, and a fresh copy is taken for each case, so no
    // change reaches the next one.
    image.resize(c.size);
    for (auto [at, value] : c.bytes) image[at] = value;
    fat::LayoutResult decoded = fat::DecodeFloppy(image, image.size());
    EXPECT_FALSE(decoded.layout) << c.why;
    EXPECT_EQ(decoded.why, c.why);
  }
}

}  // namespace
