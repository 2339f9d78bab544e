// Installations from and onto FAT12 floppy images, end to end through kalorix-pc, with the
// images checked by fsck.fat and read back by mtools.
#include <sys/stat.h>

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
std::string Outcome(const MachineRun& run) {
  std::string last;
  for (const auto& s : run.Screens())
    if (s.value("why", "") == "key" || s.value("why", "") == "typed ahead")
      last = s["text"][9].get<std::string>();
  return last;
}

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
