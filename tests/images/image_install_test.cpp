// Installations from and onto FAT12 floppy images, end to end through kalorix-pc, with the
// images checked by fsck.fat and read back by mtools.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fooddb/food_record.h"
#include "tests/support/disk_tools.h"
#include "tests/support/files.h"
#include "tests/support/run_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MachineRun;
using testing_support::ReadFile;

using Output = testing_support::ShellOutput;
using testing_support::FsckFindings;
using testing_support::Shell;

const char* const kGroup1[] = {"NUTRIX3.EXE", "NUTRIX.HLP",   "MEAL.IDX",
                               "MEAL.AUX",    "ORDERING.FRM", "NOTICE.DOC"};
const char* const kGroup2[] = {"MEAL.DAT", "MEAL.RES", "LOOKUP.EXE", "REFRAME.EXE", "RESPACK.EXE"};

// The outcome line (row 10) of the installer's last wait for a key.
std::string Outcome(const MachineRun& run) { return run.LastKeyWaitRow(10); }

// Rows 8 to 10 of every wait, for a failure message.
std::string Dump(const MachineRun& run) {
  std::string out;
  for (const auto& s : run.Screens())
    for (int row = 7; row < 10; ++row) out += s["text"][row].get<std::string>() + "\n";
  return out;
}

class ImageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = fs::path(tmp_.Path()) / "sm";
    std::string make =
        testing_support::BinPath("kalorix-sample") + " " + sample_.string() + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  std::string Image(const std::string& name) const { return tmp_.File(name); }

  // fsck.fat -n says nothing but its name and the summary line.
  void ExpectClean(const std::string& image) const {
    Output fsck = Shell("fsck.fat -n '" + image + "'");
    EXPECT_EQ(fsck.status, 0) << image << "\n" << fsck.text;
    for (const std::string& line : FsckFindings(image, fsck.text))
      ADD_FAILURE() << line << "\n" << fsck.text;
  }
  // The file as mtools reads it from the image.
  std::string MtoolsRead(const std::string& image, const std::string& name) const {
    std::string out = tmp_.File("mcopy.out");
    fs::remove(out);
    Output r = Shell("mcopy -n -i '" + image + "' '::/" + name + "' '" + out + "'");
    EXPECT_EQ(r.status, 0) << name << ": " << r.text;
    return ReadFile(out);
  }
  void ExpectFilesOn(const std::string& image, const std::vector<const char*>& names) const {
    for (const char* name : names)
      EXPECT_EQ(MtoolsRead(image, name), ReadFile(sample_ / "dist" / name)) << image << " " << name;
  }

  // The installer started from the distribution: INSTALL.EXE of the current directory's drive.
  MachineRun Install(const std::vector<std::string>& drives, const std::string& keys,
                     const std::string& cd = "A:\\") {
    std::vector<std::string> args;
    for (const std::string& d : drives) args.insert(args.end(), {"--drive", d});
    args.insert(args.end(), {"--snapshot-typed-ahead", "--cd", cd, cd + "INSTALL.EXE"});
    return testing_support::RunMachine(args, keys);
  }

  // A re-installation onto the sample's hd.img that ended complete: the new MEAL.DAT with the
  // user's three foods after it, `files` as the distribution has them, the partition clean.
  void ExpectReinstalledOnto(const std::string& hd, const MachineRun& run,
                             const std::vector<std::string>& files) {
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_NE(Outcome(run).find("Installation is complete."), std::string::npos) << Dump(run);
    std::string at = hd + "@@32256";
    std::string meal = MtoolsRead(at, "DIET/MEAL.DAT");
    std::string fresh = ReadFile(sample_ / "dist" / "MEAL.DAT");
    ASSERT_EQ(meal.size(), fresh.size() + 3 * 116);
    EXPECT_EQ(meal.substr(0, fresh.size()), fresh);
    for (const std::string& name : files)
      EXPECT_EQ(MtoolsRead(at, "DIET/" + name), ReadFile(sample_ / "dist" / name)) << name;
    Output fsck = testing_support::FsckVolume(hd, 32256, "-n");
    EXPECT_EQ(fsck.status, 0) << fsck.text;
    for (const std::string& line : FsckFindings(hd, fsck.text)) ADD_FAILURE() << line;
  }

  testing_support::TempDir tmp_;
  fs::path sample_;
};

TEST_F(ImageInstall, ThePlainDistributionFromA144MImageOntoTheHardDisk) {
  std::string dist = (sample_ / "dist.img").string();
  std::string before = ReadFile(dist);
  MachineRun run = Install({"A=" + dist, "C=" + (sample_ / "hd").string()},
                           "Enter y Enter  Y Y Y Y Y Y Y Y Y Y Y  x x");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_NE(Outcome(run).find("Installation is complete."), std::string::npos) << Outcome(run);
  fs::path diet = sample_ / "hd" / "DIET";
  for (const char* name : {"NUTRIX3.EXE", "NUTRIX.HLP", "GUIDES3.DOC", "REFRAME.EXE"})
    EXPECT_EQ(ReadFile(diet / name), ReadFile(sample_ / "dist" / name)) << name;
  // The date comes from the image's directory entry.
  EXPECT_EQ(fs::last_write_time(diet / "NUTRIX3.EXE"),
            fs::last_write_time(sample_ / "dist" / "NUTRIX3.EXE"));
  // The user's three foods are back, and the table builders ran in the target.
  EXPECT_GT(fs::file_size(diet / "MEAL.DAT"), fs::file_size(sample_ / "dist" / "MEAL.DAT"));
  EXPECT_EQ(run.Events("run").size(), 2u);
  EXPECT_EQ(ReadFile(dist), before);  // read, never written
  ExpectClean(dist);
}

TEST_F(ImageInstall, TheArchiveDistributionFromAnImageItsArchivesStartedFromTheImage) {
  // mtools makes the image: the distribution as another tool writes it.
  std::string image = Image("archive.img");
  ASSERT_EQ(Shell("mformat -C -f 1440 -i '" + image + "' ::").status, 0);
  Output copy = Shell("mcopy -m -i '" + image + "' '" + (sample_ / "archive").string() + "'/* ::/");
  ASSERT_EQ(copy.status, 0) << copy.text;
  std::string c = tmp_.File("c");
  fs::create_directories(c);
  MachineRun run = Install({"A=-:1.44M", "D=" + image, "C=" + c}, "Enter Y Enter Enter", "D:\\");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_NE(Outcome(run).find("Installation is complete."), std::string::npos) << Outcome(run);
  auto runs = run.Events("run");
  ASSERT_GE(runs.size(), 4u) << run.stderr_text;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(runs[i]["exit_code"], 0) << runs[i];
  EXPECT_EQ(runs[0]["program"], "KLXMAIN.EXE");
  for (const char* name : {"NUTRIX3.EXE", "MEAL.IDX", "GUIDES3.DOC", "RESPACK.EXE"})
    EXPECT_EQ(ReadFile(fs::path(c) / "DIET" / name), ReadFile(sample_ / "dist" / name)) << name;
  ExpectClean(image);
}

TEST_F(ImageInstall, OntoThreeNew360KImagesWithDiskChanges) {
  std::string list = Image("w1.img") + "," + Image("w2.img") + "," + Image("w3.img");
  MachineRun run = Install({"A=" + (sample_ / "dist.img").string(), "B=" + list + ":360K",
                            "C=" + (sample_ / "hd").string()},
                           "Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  Enter");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_NE(Outcome(run).find("Installation is complete."), std::string::npos) << Outcome(run);
  for (const char* disk : {"w1.img", "w2.img", "w3.img"}) ExpectClean(Image(disk));
  ExpectFilesOn(Image("w1.img"), std::vector<const char*>(std::begin(kGroup1), std::end(kGroup1)));
  ExpectFilesOn(Image("w2.img"), std::vector<const char*>(std::begin(kGroup2), std::end(kGroup2)));
  ExpectFilesOn(Image("w3.img"), {"GUIDES3.DOC"});
  Output dir = Shell("mdir -i '" + Image("w1.img") + "' ::");
  EXPECT_NE(dir.text.find("NUTRIX3  EXE    196000 1993-06-15"), std::string::npos) << dir.text;
}

TEST_F(ImageInstall, AReinstallationOntoWorkingDiskImagesKeepsTheUsersRecords) {
  std::string list = Image("w1.img") + "," + Image("w2.img") + "," + Image("w3.img");
  std::vector<std::string> drives = {"A=" + (sample_ / "dist.img").string(), "B=" + list + ":360K"};
  MachineRun first = Install(drives, "Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  Enter");
  ASSERT_EQ(first.status, 0) << first.stderr_text;
  // The user typed in two foods since: the database on disk 2 gets two records with the
  // user-created flag (byte 102), written by mtools.
  std::string meal = MtoolsRead(Image("w2.img"), "MEAL.DAT");
  ASSERT_EQ(meal.size() % 116, 0u);
  std::string user = meal.substr(0, 116);
  for (const char* food : {"my porridge", "my stew"}) {
    std::string r = user;  // the first package record, renamed
    r[0] = static_cast<char>(std::strlen(food));
    r.replace(1, std::strlen(food), food);
    r[fooddb::kUserCreatedOffset] = 1;
    meal += r;
  }
  std::string host = tmp_.File("MEAL.DAT");
  std::ofstream(host, std::ios::binary) << meal;
  ASSERT_EQ(Shell("mcopy -o -i '" + Image("w2.img") + "' '" + host + "' ::/MEAL.DAT").status, 0);

  MachineRun again = Install(drives,
                             "{disk B 1} Enter n Enter  Y Y Y Y Y Y  {disk B 2} Enter  Y Y Y Y Y"
                             "  {disk B 3} Enter  Y  {disk B 2} Enter  Enter  Enter");
  ASSERT_EQ(again.status, 0) << again.stderr_text;
  EXPECT_NE(Outcome(again).find("Installation is complete."), std::string::npos) << Outcome(again);
  std::string now = MtoolsRead(Image("w2.img"), "MEAL.DAT");
  std::string fresh = ReadFile(sample_ / "dist" / "MEAL.DAT");
  ASSERT_EQ(now.size(), fresh.size() + 2 * 116) << Dump(again);
  EXPECT_EQ(now.substr(fresh.size() + 1, 11), "my porridge");
  EXPECT_EQ(now.substr(fresh.size() + 116 + 1, 7), "my stew");
  for (const char* disk : {"w1.img", "w2.img", "w3.img"}) ExpectClean(Image(disk));
  Output dir = Shell("mdir -b -i '" + Image("w2.img") + "' ::");
  EXPECT_EQ(dir.text.find("MEAL.KPT"), std::string::npos) << dir.text;
}

// The sample's partitioned FAT16 hd.img as C:: a re-installation over it keeps the user's three
// foods exactly once, and the partition stays clean for fsck.fat, read at its offset.
TEST_F(ImageInstall, AReinstallationOverTheSamplesHardDiskImageKeepsTheUsersFoodsOnce) {
  std::string hd = (sample_ / "hd.img").string();
  MachineRun run = Install({"A=" + (sample_ / "dist").string() + ":1.44M", "C=" + hd},
                           "Enter y Enter  Y Y Y Y Y Y Y Y Y Y Y  x x");
  ExpectReinstalledOnto(hd, run, {"NUTRIX3.EXE", "GUIDES3.DOC", "REFRAME.EXE"});
}

// The archive distribution over the sample's hd.img: the installer writes the image after its
// archive programs wrote it, and must see what they wrote (the machine's image change count),
// or its copies run into their clusters.
TEST_F(ImageInstall, TheArchiveDistributionReinstalledOntoTheSamplesHardDiskImage) {
  std::string hd = (sample_ / "hd.img").string();
  MachineRun run = Install({"A=-:1.44M", "C=" + hd, "D=" + (sample_ / "archive").string()},
                           "Enter Y Enter Enter Y Enter Enter", "D:\\");
  ExpectReinstalledOnto(hd, run, std::vector<std::string>(std::begin(kGroup1), std::end(kGroup1)));
}

// C=FILE:SIZE makes a missing FILE a blank partitioned FAT16 disk of SIZE; DOS's free and total
// bytes are its clusters'. What is no such disk is refused before the run, naming why.
TEST_F(ImageInstall, ABlankHardDiskImageIsMadeOnRequestAndOthersAreRefused) {
  std::string hd = Image("new.img");
  MachineRun run = Install({"A=" + (sample_ / "dist").string() + ":1.44M", "C=" + hd + ":20M"},
                           "Enter y Enter  Y Y Y Y Y Y Y Y Y Y Y  x x");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_NE(Outcome(run).find("Installation is complete."), std::string::npos) << Dump(run);
  EXPECT_EQ(fs::file_size(hd), 20u << 20);
  EXPECT_EQ(MtoolsRead(hd + "@@32256", "DIET/NUTRIX3.EXE"),
            ReadFile(sample_ / "dist" / "NUTRIX3.EXE"));
  Output fsck = testing_support::FsckVolume(hd, 32256, "-n");
  EXPECT_EQ(fsck.status, 0) << fsck.text;

  std::string fat32 = Image("fat32.img");
  ASSERT_EQ(Shell("mkfs.fat -C -F 32 '" + fat32 + "' 40000 >/dev/null").status, 0);
  struct Case {
    std::string option;
    std::string message;
  } cases[] = {
      {"C=" + fat32, fat32 + ": not a FAT12 or FAT16 hard-disk image ("},
      {"C=" + Image("missing.img"), Image("missing.img") + ": no such disk image or directory (" +
                                        Image("missing.img") +
                                        ":20M, or another :SIZE, makes a blank one)"},
      {"C=" + Image("big.img") + ":2001M", "bad disk size '2001M'"},
  };
  for (const Case& c : cases) {
    MachineRun refused = testing_support::RunMachine({"--drive", c.option, "/bin/true"}, "");
    EXPECT_EQ(refused.status, 2) << c.option;
    EXPECT_EQ(refused.stderr_text.rfind("kalorix-pc: " + c.message, 0), 0u)
        << c.option << ": " << refused.stderr_text;
  }
}

// Working disks used again and again: a first floppy installation, the user's foods added to
// its database, then re-installations over the same three disks.
class WorkingDiskReinstall : public ImageInstall {
 protected:
  static constexpr const char* kFirst = "Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  Enter";
  static constexpr const char* kAgain =
      "{disk B 1} Enter n Enter  Y Y Y Y Y Y  {disk B 2} Enter  Y Y Y Y Y  {disk B 3} Enter  Y"
      "  {disk B 2} Enter  Enter  Enter";

  // Images (w1.img ...) or host directories as the three disks.
  void MakeDisks(bool images) {
    images_ = images;
    std::string list;
    for (int n = 1; n <= 3; ++n) {
      std::string disk =
          images ? Image("w" + std::to_string(n) + ".img") : Image("d" + std::to_string(n));
      if (!images) fs::create_directories(disk);
      disks_.push_back(disk);
      list += (n > 1 ? "," : "") + disk;
    }
    drives_ = {"A=" + (sample_ / "dist.img").string(), "B=" + list + ":360K"};
  }
  std::string ReadOnDisk2(const std::string& name) const {
    return images_ ? MtoolsRead(disks_[1], name) : ReadFile(fs::path(disks_[1]) / name);
  }
  bool OnDisk2(const std::string& name) const {
    if (!images_) return fs::exists(fs::path(disks_[1]) / name);
    return Shell("mdir -b -i '" + disks_[1] + "' ::/" + name).status == 0;
  }
  // The first installation, then the sample hard disk's user-created records (three foods and
  // the package's own sample, which is never kept) added to disk 2's database.
  void FirstInstallationWithTheUsersFoods() {
    MachineRun first = Install(drives_, kFirst);
    ASSERT_EQ(first.status, 0) << first.stderr_text;
    ASSERT_NE(Outcome(first).find("Installation is complete."), std::string::npos);
    std::string meal = ReadOnDisk2("MEAL.DAT");
    std::string old = ReadFile(sample_ / "hd" / "DIET" / "MEAL.DAT");
    for (std::size_t at = 0; at + 116 <= old.size(); at += 116) {
      std::string record = old.substr(at, 116);
      if (record[fooddb::kUserCreatedOffset] != 1) continue;
      meal += record;
      std::string name = record.substr(1, static_cast<unsigned char>(record[0]));
      if (name != "whale blubber") foods_.push_back(name);
    }
    ASSERT_EQ(foods_.size(), 3u);
    std::string host = tmp_.File("MEAL.DAT");
    std::ofstream(host, std::ios::binary) << meal;
    if (images_) {
      ASSERT_EQ(Shell("mcopy -o -i '" + disks_[1] + "' '" + host + "' ::/MEAL.DAT").status, 0);
    } else {
      fs::copy_file(host, fs::path(disks_[1]) / "MEAL.DAT", fs::copy_options::overwrite_existing);
    }
  }
  // A re-installation ended complete, with the new database and the user's foods once each
  // after it, nothing of the kept copy or of a partial lookup table left, the images clean.
  void ExpectReinstalled(const MachineRun& run) const {
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_NE(Outcome(run).find("Installation is complete."), std::string::npos) << Dump(run);
    for (const auto& screen : run.Screens())
      EXPECT_EQ(screen["text"].dump().find("Error in disk file"), std::string::npos) << Dump(run);
    std::string now = ReadOnDisk2("MEAL.DAT");
    std::string fresh = ReadFile(sample_ / "dist" / "MEAL.DAT");
    ASSERT_EQ(now.size(), fresh.size() + foods_.size() * 116) << Dump(run);
    EXPECT_EQ(now.substr(0, fresh.size()), fresh);
    for (std::size_t i = 0; i < foods_.size(); ++i)
      EXPECT_EQ(now.substr(fresh.size() + i * 116 + 1, foods_[i].size()), foods_[i]);
    for (const char* name : {"MEAL.KPT", "MEAL.KP$", "MEAL.LK$"})
      EXPECT_FALSE(OnDisk2(name)) << name;
    // LOOKUP.EXE has no room for its table beside the database: it leaves none, not part of one.
    if (OnDisk2("MEAL.LKP")) {
      std::string table = ReadOnDisk2("MEAL.LKP");
      EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), static_cast<long>(now.size() / 116));
    }
    if (images_)
      for (const std::string& disk : disks_) ExpectClean(disk);
  }

  bool images_ = true;
  std::vector<std::string> disks_;
  std::vector<std::string> drives_;
  std::vector<std::string> foods_;
};

TEST_F(WorkingDiskReinstall, ThreeInARowOntoTheSame360KImagesAndDirectoriesEachComplete) {
  for (bool images : {true, false}) {
    SCOPED_TRACE(images ? "images" : "directories");
    MakeDisks(images);
    FirstInstallationWithTheUsersFoods();
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("re-installation " + std::to_string(round));
      ExpectReinstalled(Install(drives_, kAgain));
    }
    disks_.clear();
    foods_.clear();
  }
}

// A disk 2 with no room for the kept copy (filled to its last byte by a file of the user's): the
// records are kept in memory alone and the installation goes on as before.
TEST_F(WorkingDiskReinstall, AFullDiskWithNoRoomForTheKeptCopyStillGetsTheFoodsBack) {
  MakeDisks(true);
  FirstInstallationWithTheUsersFoods();
  Output dir = Shell("mdir -i '" + disks_[1] + "' ::");
  std::size_t free_at = dir.text.find(" bytes free");
  ASSERT_NE(free_at, std::string::npos) << dir.text;
  std::string digits;
  for (std::size_t i = dir.text.rfind('\n', free_at) + 1; i < free_at; ++i)
    if (std::isdigit(static_cast<unsigned char>(dir.text[i]))) digits += dir.text[i];
  ASSERT_GT(std::stoul(digits), 0u);
  std::string filler = tmp_.File("NOTES.TXT");
  std::ofstream(filler, std::ios::binary) << std::string(std::stoul(digits), 'x');
  ASSERT_EQ(Shell("mcopy -i '" + disks_[1] + "' '" + filler + "' ::/NOTES.TXT").status, 0);
  ASSERT_NE(Shell("mdir -i '" + disks_[1] + "' ::").text.find(" 0 bytes free"), std::string::npos);

  MachineRun run = Install(drives_, kAgain);
  ExpectReinstalled(run);
}

// A sparse image on a host file system that fills up while the installer copies: a write the
// host refuses (when a file is written or closed, or when a batch or barrier goes out) is a
// failed write, so the run never says "complete" over files cut short, the summary says the
// drive is full, and no write ends a program by a signal. Real small file systems mounted by
// `mount` (DIR appended), so only as root: a tmpfs, and ext4 with 1 KB blocks (what mkfs.ext4 picks
// for a small one), where the host allocates a block at a time below the page size.
class FullHostDisk : public ImageInstall {
 protected:
  void InstallOnto(const std::string& mount) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    fs::path dir = fs::path(tmp_.Path()) / "small";
    fs::create_directories(dir);
    if (Shell(mount + " '" + dir.string() + "'").status != 0)
      GTEST_SKIP() << "cannot mount here: " << mount;
    struct Unmount {
      std::string dir;
      ~Unmount() { Shell("umount '" + dir + "'"); }
    } unmount{dir.string()};
    std::string hd = (dir / "hd.img").string();
    ASSERT_EQ(
        Shell("cp --sparse=always '" + (sample_ / "hd.img").string() + "' '" + hd + "'").status, 0);
    // About 36 KB left beside the image's blocks: NUTRIX3.EXE's new clusters do not fit. The
    // filler's own metadata takes blocks too, so it is made smaller until it fits.
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir.c_str(), &vfs), 0);
    std::uint64_t free = vfs.f_bfree * vfs.f_frsize;
    std::string filler = (dir / "filler").string();
    bool filled = false;
    for (std::uint64_t left = 36 * 1024; !filled && left < free && left < 256 * 1024; left += 4096)
      filled =
          Shell("fallocate -l " + std::to_string(free - left) + " '" + filler + "'").status == 0;
    ASSERT_TRUE(filled);
    std::string keys = "Enter y Enter";
    for (int i = 0; i < 40; ++i) keys += " Y Esc";
    MachineRun run =
        testing_support::RunMachine({"--drive", "A=" + (sample_ / "dist").string() + ":1.44M",
                                     "--drive", "C=" + hd, "--summary", tmp_.File("summary.json"),
                                     "--snapshot-typed-ahead", "--cd", "A:\\", "A:\\INSTALL.EXE"},
                                    keys);
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(Outcome(run).find("Installation is complete."), std::string::npos) << Dump(run);
    // The host's ENOSPC is a full disk to the program and the summary, not a failing medium.
    EXPECT_NE(run.stderr_text.find("  C: full: "), std::string::npos) << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("write error"), std::string::npos) << run.stderr_text;
    // What is there is whole; what could not be written is not there.
    std::string listing = Shell("mdir -b -i '" + hd + "@@32256' ::/DIET").text;
    for (const char* name : kGroup1) {
      if (listing.find(name) == std::string::npos) continue;
      EXPECT_EQ(MtoolsRead(hd + "@@32256", std::string("DIET/") + name),
                ReadFile(sample_ / "dist" / name))
          << name;
    }
  }
};

TEST_F(FullHostDisk, OnATmpfsTheRunNeverEndsComplete) {
  InstallOnto("mount -t tmpfs -o size=4m tmpfs");
}

TEST_F(FullHostDisk, OnExt4WithOneKilobyteBlocksTheRunNeverEndsComplete) {
  std::string fs_image = tmp_.File("ext4.img");
  InstallOnto("truncate -s 8M '" + fs_image + "' && mkfs.ext4 -q -F -b 1024 -m 0 '" + fs_image +
              "' && mount -o loop '" + fs_image + "'");
}

TEST_F(ImageInstall, AWriteProtectedImageIsNeverChanged) {
  std::string disk = Image("w1.img");
  ASSERT_EQ(Shell("mformat -C -f 360 -i '" + disk + "' ::").status, 0);
  ASSERT_EQ(chmod(disk.c_str(), 0444), 0);
  std::string before = ReadFile(disk);
  MachineRun run = Install({"A=" + (sample_ / "dist.img").string(), "B=" + disk + ":360K"},
                           "Enter n Enter  Esc Esc Esc Enter");
  EXPECT_NE(run.status, -1) << run.stderr_text;
  EXPECT_EQ(Outcome(run).find("Installation is complete."), std::string::npos) << Outcome(run);
  EXPECT_EQ(ReadFile(disk), before);
  ExpectClean(disk);
}

TEST_F(ImageInstall, ImagePathsHaveNoHostPath) {
  MachineRun run = testing_support::RunMachine(
      {"--drive", "A=" + (sample_ / "dist.img").string(), "--drive",
       "C=" + (sample_ / "hd").string(), "--cd", "C:\\", testing_support::BinPath("kalorix-pc"),
       "--resolve", "A:\\INSTALL.EXE"},
      "");
  EXPECT_EQ(run.status, 1);
}

TEST_F(ImageInstall, ARefusedImageEndsTheRunBeforeItStarts) {
  std::string bad = Image("bad.img");
  std::ofstream(bad, std::ios::binary) << std::string(2048, 'x');
  Output out = Shell(testing_support::BinPath("kalorix-pc") + " --drive 'A=" + bad +
                     "' --keys /dev/null --transcript /dev/null /bin/true");
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.text, "kalorix-pc: " + bad +
                          ": not a 360K, 720K, 1.2M or 1.44M FAT12 disk image (no boot sector "
                          "signature)\n");
}

}  // namespace
