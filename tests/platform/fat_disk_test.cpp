// Disk images with a FAT volume: partition tables as sfdisk writes them, where the volume is
// found or why it is not, and blank hard disks checked by fsck.fat, mtools and sfdisk.
#include "platform/dos/fat_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/disk_tools.h"
#include "tests/support/files.h"

namespace {

namespace fat = pc::fat;
using testing_support::Shell;

using testing_support::ReadAt;

// DecodeDisk gets a reader and the file's size instead of the whole image, so it can fetch just
// the parts it wants. The reader passes on the number of bytes ReadAt delivered, so a short read
// shows as a count below out.size(); the copy relies on ReadAt not delivering more than was asked.
fat::LayoutResult DecodeFile(const std::string& path) {
  auto read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    std::vector<std::uint8_t> bytes = ReadAt(path, offset, out.size());
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return bytes.size();
  };
  return fat::DecodeDisk(read, std::filesystem::file_size(path));
}

// A sparse file of `mib` MiB whose partition table sfdisk writes from `script`.
void Partitioned(const std::string& path, int mib, const std::string& script) {
  // The cases reuse one path and one size. Without a new file the resize would change nothing, and
  // the previous case's table and volume would still be there.
  std::filesystem::remove(path);
  { std::ofstream touch(path); }
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(mib) << 20);
  // The script is printf's format string: the two characters \n in it reach the shell and become
  // line ends there. A single quote or a percent sign in a script would break the command.
  testing_support::ShellOutput out =
      Shell("printf '" + script + "' | sfdisk --quiet --no-reread '" + path + "'");
  // A failed ASSERT leaves this helper, not the test that called it, which goes on with the image
  // as it is.
  ASSERT_EQ(out.status, 0) << script << "\n" << out.text;
}

// sfdisk's tables, with mkfs.fat volumes in the partitions where the case has one.
TEST(FatDisk, TheFirstPrimaryFatPartitionOfAnSfdiskTableIsTheVolume) {
  // Starts and sizes in the scripts are sectors of 512 bytes, so start=2048 is 1 MiB. A
  // `partition` above 0 is the row in the table counted from 1, as in the Linux case, where the
  // FAT volume is in row 2; `why` is compared just for refusals.
  const struct {
    const char* name;
    const char* script;
    std::uint64_t mkfs_sector;  // 0: no volume made
    const char* mkfs;
    int partition;    // expected; 0 for a refusal
    const char* why;  // of LocateVolume or DecodeDisk
  } cases[] = {
      {"FAT16 at 1 MiB", "label: dos\\nstart=2048, size=40960, type=6, bootable\\n", 2048, "-F 16",
       1, ""},
      {"FAT16 below 32 MB", "label: dos\\nstart=63, size=30000, type=4\\n", 63, "-F 16", 1, ""},
      {"FAT12", "label: dos\\nstart=2048, size=8192, type=1\\n", 2048, "-F 12", 1, ""},
      {"LBA FAT16 after a Linux partition",
       "label: dos\\nstart=2048, size=4096, type=83\\nstart=8192, size=40960, type=e\\n", 8192,
       "-F 16 -s 8", 2, ""},
      {"the first of two FAT partitions",
       "label: dos\\nstart=2048, size=20480, type=6\\nstart=22528, size=20480, type=6\\n", 2048,
       "-F 16", 1, ""},
      {"a FAT32 volume in a FAT16 partition", "label: dos\\nstart=2048, size=80000, type=6\\n",
       2048, "-F 32", 0, "a FAT32 file system"},
      {"FAT32 only", "label: dos\\nstart=2048, size=80000, type=c\\n", 0, "", 0,
       "its FAT partition is FAT32 (type 0x0C)"},
      {"extended only", "label: dos\\nstart=2048, size=40960, type=5\\n", 0, "", 0,
       "no primary FAT partition (logical drives in an extended partition are not read)"},
      {"Linux only", "label: dos\\nstart=2048, size=40960, type=83\\n", 0, "", 0,
       "no FAT partition (its first partition has type 0x83)"},
      {"no partitions", "label: dos\\n", 0, "", 0, "an empty partition table"},
      {"GPT", "label: gpt\\n", 0, "", 0, "a GPT partitioned disk"},
  };
  testing_support::TempDir dir;
  std::string image = dir.File("disk.img");
  for (const auto& c : cases) {
    Partitioned(image, 48, c.script);
    if (c.mkfs_sector != 0) {
      // The partition's size from sfdisk's own dump, so mkfs.fat fills it.
      std::string dump = Shell("sfdisk -d '" + image + "'").text;
      // sfdisk pads its numbers with blanks, hence the " *"; the start sector picks the right line
      // where the table has two partitions.
      std::string start = "start= *" + std::to_string(c.mkfs_sector) + ", size= *([0-9]+)";
      std::smatch m;
      // The match holds iterators into `dump`, which must stay unchanged until m[1] has been read.
      ASSERT_TRUE(std::regex_search(dump, m, std::regex(start))) << dump;
      // mkfs.fat takes its size in KiB but its offset in sectors: 40960 sectors become 20480 KiB,
      // while the offset stays 2048.
      std::uint64_t kib = std::stoull(m[1].str()) / 2;
      std::string mkfs = "mkfs.fat " + std::string(c.mkfs) + " --offset " +
                         std::to_string(c.mkfs_sector) + " '" + image + "' " + std::to_string(kib);
      ASSERT_EQ(Shell(mkfs).status, 0) << mkfs;
    }
    fat::LayoutResult r = DecodeFile(image);
    EXPECT_EQ(r.layout.has_value(), c.partition != 0) << c.name << ": " << r.why;
    if (!r.layout) {
      EXPECT_EQ(r.why, c.why) << c.name;
      continue;
    }
    // LocateVolume works from the first sector and the file size. It is asked here because it
    // tells the partition number, and its offset must agree with the one in DecodeDisk's layout:
    // 8192 * 512 = 4194304 for the Linux case.
    std::vector<std::uint8_t> first = ReadAt(image, 0, 512);
    fat::PlaceResult place = fat::LocateVolume(first, std::filesystem::file_size(image));
    ASSERT_TRUE(place.place) << c.name;
    EXPECT_EQ(place.place->partition, c.partition) << c.name;
    EXPECT_EQ(place.place->offset, c.mkfs_sector * 512) << c.name;
    EXPECT_EQ(r.layout->volume_offset, c.mkfs_sector * 512) << c.name;
    // The layout is the one fsck.fat reads at that offset.
    std::map<std::string, std::uint64_t> fsck = testing_support::FsckNumbers(
        testing_support::FsckVolume(image, r.layout->volume_offset, "-v -n").text);
    EXPECT_EQ(r.layout->cluster_count, fsck["data clusters"]) << c.name;
    // fsck.fat counts from the start of the volume, the layout from the start of the file.
    EXPECT_EQ(r.layout->data_offset - r.layout->volume_offset, fsck["data"]) << c.name;
    EXPECT_EQ(r.layout->cluster_bytes, fsck["bytes per cluster"]) << c.name;
  }
}

// One good first sector is the base of the refusals by LocateVolume: they change a copy of it, or
// the file size passed beside it, which is a plain number and need not match the image.
TEST(FatDisk, WhatIsNoPartitionTableOrLiesOutsideTheFileIsRefusedWithTheReason) {
  testing_support::TempDir dir;
  std::string image = dir.File("disk.img");
  // The partition takes sectors 2048 to 43007 and ends at byte 22020096, which is 21 MiB and so
  // inside the 24 MiB file.
  Partitioned(image, 24, "label: dos\\nstart=2048, size=40960, type=6\\n");
  std::vector<std::uint8_t> first = ReadAt(image, 0, 512);
  // Cut short: the partition reaches past the end.
  EXPECT_EQ(fat::LocateVolume(first, (2048 + 40960) * 512 - 1).why,
            "its FAT partition 1 (type 0x06) lies outside the file");
  // A partition that ends exactly with the file is accepted; with one byte less, above, it is
  // refused.
  EXPECT_TRUE(fat::LocateVolume(first, (2048 + 40960) * 512).place);
  EXPECT_EQ(fat::LocateVolume(std::span(first).first(100), 1 << 20).why,
            "too short for a boot sector or a partition table");
  std::vector<std::uint8_t> bad = first;
  bad[510] = 0;
  EXPECT_EQ(fat::LocateVolume(bad, 24 << 20).why, "no boot sector or partition table signature");
  bad = first;
  bad[446] = 0x12;  // a status byte no table has
  EXPECT_EQ(fat::LocateVolume(bad, 24 << 20).why,
            "neither a FAT boot sector nor a partition table");
  bad = first;
  // The first row starts at byte 446, with its type at 450, its start at 454 and its count at 458.
  // The type stays 6, so the row still counts as a FAT partition and is refused for its extent.
  std::fill(bad.begin() + 454, bad.begin() + 462, 0);  // no start, no size
  EXPECT_EQ(fat::LocateVolume(bad, 24 << 20).why,
            "its FAT partition 1 is empty or overlaps the table");
  // A volume larger than its partition.
  ASSERT_EQ(Shell("mkfs.fat -F 16 --offset 2048 '" + image + "' 20480").status, 0);
  // A place made by hand with 20479 sectors, or 10485248 bytes, while the volume just made there
  // has 20480 KiB, or 20971520 bytes.
  fat::VolumePlace small{2048 * 512, 20479 * 512, 1};
  EXPECT_EQ(fat::DecodeVolumeAt(ReadAt(image, 2048 * 512, 512), small, 24 << 20).why,
            "its boot sector gives 20971520 bytes, its partition has 10485248");
  // The entries decode field by field.
  std::optional<fat::PartitionTable> table =
      fat::DecodePartitionTable(std::span(first).first<512>());
  ASSERT_TRUE(table);
  EXPECT_EQ((*table)[0].type, 0x06);
  EXPECT_EQ((*table)[0].first_sector, 2048u);
  EXPECT_EQ((*table)[0].sectors, 40960u);
  EXPECT_EQ((*table)[1].type, 0);
  // An unpartitioned FAT16 volume is its own disk; a FAT32 one is named as such.
  std::filesystem::remove(image);
  ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480").status, 0);
  fat::LayoutResult bare = DecodeFile(image);
  ASSERT_TRUE(bare.layout) << bare.why;
  EXPECT_EQ(bare.layout->volume_offset, 0u);
  EXPECT_EQ(bare.layout->type, fat::FatType::kFat16);
  std::filesystem::remove(image);
  ASSERT_EQ(Shell("mkfs.fat -F 32 -C '" + image + "' 80000").status, 0);
  EXPECT_EQ(DecodeFile(image).why, "a FAT32 file system");
}

TEST(FatDisk, DosClusterSizesGrowWithTheVolume) {
  // The pairs sit on both sides of the limits: 32680 sectors still take 2 per cluster, 32681 take
  // 4. The last two are 2 GiB, with 64 sectors or 32 KiB a cluster, and one sector more, where 0
  // says that no size fits.
  const std::pair<std::uint32_t, std::uint8_t> cases[] = {
      {20000, 2},   {32680, 2},    {32681, 4},    {262144, 4},   {262145, 8},
      {524289, 16}, {1048577, 32}, {2097153, 64}, {4194304, 64}, {4194305, 0},
  };
  for (auto [sectors, per_cluster] : cases)
    EXPECT_EQ(fat::Fat16SectorsPerCluster(sectors), per_cluster) << sectors;
  EXPECT_EQ(fat::GeometryFor(40960).heads, 16u);
  // 4096000 sectors are a 2000 MiB disk. At 63 sectors a track, 16 heads would need over 4000
  // cylinders; 64 heads make 4032 sectors a cylinder and about 1016 cylinders, within the limit of
  // 1024.
  EXPECT_EQ(fat::GeometryFor(4096000).heads, 64u);
  EXPECT_LE(fat::GeometryFor(4096000).cylinders, 1024u);
  EXPECT_FALSE(fat::FormatHardDisk(fat::kMinHardDiskBytes - 512, 1));
  EXPECT_FALSE(fat::FormatHardDisk(fat::kMaxHardDiskBytes + 512, 1));
}

// Blank hard disks as the outside tools see them: sfdisk reads the table, fsck.fat finds the
// volume clean, mtools lists it empty with the free bytes that its layout gives.
TEST(FatDisk, ABlankHardDiskPassesFsckFatMtoolsAndSfdisk) {
  const struct {
    std::uint64_t mib;
    std::uint32_t cluster_bytes;  // what DOS gives a volume of that size
    const char* type;
  } cases[] = {
      {10, 1024, "4"}, {20, 2048, "4"}, {100, 2048, "6"}, {700, 16384, "6"}, {2000, 32768, "6"}};
  testing_support::TempDir dir;
  std::string image = dir.File("hd.img");
  for (const auto& c : cases) {
    std::string name = std::to_string(c.mib) + "M";
    std::optional<fat::BlankDisk> disk = fat::FormatHardDisk(c.mib << 20, 0x4B4C5848);
    ASSERT_TRUE(disk) << name;
    std::filesystem::remove(image);
    {
      std::ofstream out(image, std::ios::binary);
      // The head is all that gets written; the resize below adds the rest as zeros. The block
      // closes the stream first, so that its buffered bytes are in the file before it grows.
      out.write(reinterpret_cast<const char*>(disk->head.data()),
                static_cast<std::streamsize>(disk->head.size()));
    }
    std::filesystem::resize_file(image, disk->file_bytes);
    EXPECT_EQ(std::filesystem::file_size(image), c.mib << 20) << name;
    const fat::Layout& l = disk->layout;
    EXPECT_EQ(l.type, fat::FatType::kFat16) << name;
    EXPECT_EQ(l.cluster_bytes, c.cluster_bytes) << name;
    EXPECT_EQ(l.volume_offset, 63u * 512) << name;

    // What the image code will read from the file is what the formatter says it wrote.
    fat::LayoutResult read = DecodeFile(image);
    ASSERT_TRUE(read.layout) << name << ": " << read.why;
    EXPECT_EQ(read.layout->data_offset, l.data_offset) << name;
    EXPECT_EQ(read.layout->cluster_count, l.cluster_count) << name;
    std::vector<std::uint8_t> fat_bytes = ReadAt(image, l.fat_offset, l.fat_bytes);
    EXPECT_EQ(fat::FreeBytes(fat_bytes, l), l.TotalBytes()) << name;

    // Each row's cylinder-head-sector fields name its first and last sectors in the geometry
    // the volume's boot sector gives (sectors counted from 1; past cylinder 1023 the largest
    // address), and the unused rows are empty.
    const std::uint8_t* boot = disk->head.data() + l.volume_offset;
    // The boot sector keeps the sectors per track at bytes 24 and 25 and the heads at 26 and 27,
    // low byte first.
    std::uint32_t track = boot[24] | boot[25] << 8;
    std::uint32_t heads = boot[26] | boot[27] << 8;
    // With 63 sectors a track, sector 63 becomes cylinder 0, head 1, sector 1: one full track is
    // passed, and sectors count from 1.
    auto chs = [&](std::uint64_t lba) {
      std::uint64_t cylinder = lba / (heads * track);
      if (cylinder > 1023) return std::array<std::uint32_t, 3>{1023, heads - 1, track};
      return std::array<std::uint32_t, 3>{static_cast<std::uint32_t>(cylinder),
                                          static_cast<std::uint32_t>(lba / track % heads),
                                          static_cast<std::uint32_t>(lba % track + 1)};
    };
    // A packed address is the head, then the sector in the low six bits with the cylinder's top
    // two bits above it, then the cylinder's low eight bits. Bytes FF FF after the head give
    // cylinder 1023, sector 63.
    auto field = [](const std::uint8_t* b) {
      return std::array<std::uint32_t, 3>{static_cast<std::uint32_t>((b[1] & 0xC0) << 2 | b[2]),
                                          b[0], static_cast<std::uint32_t>(b[1] & 0x3F)};
    };
    // The top byte is made unsigned before its shift, since a value of 0x80 or more would not fit
    // an int.
    auto u32 = [](const std::uint8_t* b) {
      return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    };
    for (int row = 0; row < 4; ++row) {
      const std::uint8_t* e = disk->head.data() + 446 + row * 16;
      if (row > 0) {
        EXPECT_EQ(std::vector<std::uint8_t>(e, e + 16), std::vector<std::uint8_t>(16, 0)) << name;
        continue;
      }
      std::uint32_t first = u32(e + 8);
      EXPECT_EQ(field(e + 1), chs(first)) << name << " first sector " << first;
      EXPECT_EQ(field(e + 5), chs(first + u32(e + 12) - 1)) << name << " last sector";
    }

    std::string dump = Shell("sfdisk -d '" + image + "'").text;
    std::string line = "start= *63, size= *" + std::to_string(l.volume_bytes / 512) +
                       ", type=" + c.type + ", bootable";
    EXPECT_TRUE(std::regex_search(dump, std::regex(line))) << name << "\n" << dump;

    testing_support::ShellOutput fsck = testing_support::FsckVolume(image, l.volume_offset, "-n");
    EXPECT_EQ(fsck.status, 0) << name << "\n" << fsck.text;
    EXPECT_TRUE(testing_support::FsckFindings(image, fsck.text).empty()) << name << fsck.text;
    std::map<std::string, std::uint64_t> numbers = testing_support::FsckNumbers(
        testing_support::FsckVolume(image, l.volume_offset, "-v -n").text);
    EXPECT_EQ(numbers["data clusters"], l.cluster_count) << name;
    EXPECT_EQ(numbers["bit entries"], 16u) << name;

    // mtools takes a byte offset after @@, here 63 * 512 = 32256.
    std::string at = "'" + image + "@@" + std::to_string(l.volume_offset) + "'";
    testing_support::ShellOutput mdir = Shell("mdir -i " + at + " ::");
    EXPECT_EQ(mdir.status, 0) << name << "\n" << mdir.text;
    EXPECT_EQ(testing_support::MtoolsBytes(mdir.text, "bytes free"),
              static_cast<std::int64_t>(l.TotalBytes()))
        << name << "\n"
        << mdir.text;
    EXPECT_NE(mdir.text.find("Volume Serial Number is 4B4C-5848"), std::string::npos) << mdir.text;
  }
}

}  // namespace
