// kalorix-sample's hd.img: the sample hard disk's files on a partitioned FAT16 image, as fsck.fat,
// mtools and sfdisk read it, the same bytes on every run.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos/fat_disk.h"
#include "tests/support/disk_tools.h"
#include "tests/support/files.h"
#include "tests/support/run_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::Shell;

fs::path MakeSample(const testing_support::TempDir& tmp, const std::string& name) {
  fs::path out = fs::path(tmp.Path()) / name;
  std::string make =
      testing_support::BinPath("kalorix-sample") + " " + out.string() + " >/dev/null";
  EXPECT_EQ(std::system(make.c_str()), 0);
  return out;
}

TEST(SampleHardDiskImage, HoldsTheHardDisksFilesWithTheirDatesAndPassesFsck) {
  testing_support::TempDir tmp;
  fs::path sample = MakeSample(tmp, "sm");
  std::string image = (sample / "hd.img").string();
  EXPECT_EQ(fs::file_size(image), 20u << 20);

  // The partition sfdisk reads is where the volume lies.
  std::vector<std::uint8_t> first = testing_support::ReadAt(image, 0, 512);
  pc::fat::PlaceResult place = pc::fat::LocateVolume(first, fs::file_size(image));
  ASSERT_TRUE(place.place) << place.why;
  std::uint64_t offset = place.place->offset;
  std::string dump = Shell("sfdisk -d '" + image + "'").text;
  EXPECT_TRUE(std::regex_search(
      dump, std::regex("start= *" + std::to_string(offset / 512) + ", .*type=4, bootable")))
      << dump;

  testing_support::ShellOutput fsck = testing_support::FsckVolume(image, offset, "-n");
  EXPECT_EQ(fsck.status, 0) << fsck.text;
  EXPECT_TRUE(testing_support::FsckFindings(image, fsck.text).empty()) << fsck.text;

  std::string at = "'" + image + "@@" + std::to_string(offset) + "'";
  testing_support::ShellOutput listing = Shell("mdir -i " + at + " ::/DIET");
  ASSERT_EQ(listing.status, 0) << listing.text;
  int files = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(sample / "hd" / "DIET")) {
    std::string name = e.path().filename().string();
    ++files;
    // mdir shows NAME EXT SIZE DATE: the size and the date of the file in hd/.
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string shown = base + std::string(9 - base.size(), ' ') + name.substr(dot + 1);
    std::size_t line = listing.text.find(shown);
    ASSERT_NE(line, std::string::npos) << name << "\n" << listing.text;
    std::string rest = listing.text.substr(line, listing.text.find('\n', line) - line);
    EXPECT_NE(rest.find(" " + std::to_string(fs::file_size(e.path())) + " 1991-03-02"),
              std::string::npos)
        << rest;
    std::string copy = tmp.File("copy.out");
    fs::remove(copy);
    ASSERT_EQ(Shell("mcopy -n -i " + at + " '::/DIET/" + name + "' '" + copy + "'").status, 0);
    EXPECT_EQ(ReadFile(copy), ReadFile(e.path())) << name;
  }
  EXPECT_EQ(files, 12);
  EXPECT_NE(listing.text.find("14 files"), std::string::npos) << listing.text;  // with . and ..

  // Another run makes the same bytes.
  fs::path again = MakeSample(tmp, "again");
  EXPECT_TRUE(ReadFile(again / "hd.img") == ReadFile(image));
}

}  // namespace
