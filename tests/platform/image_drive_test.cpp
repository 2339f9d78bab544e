// The disk services on FAT12 floppy images, checked against mtools and fsck.fat.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/disk.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/fat_disk.h"
#include "platform/machine/machine.h"
#include "tests/support/disk_tools.h"
#include "tests/support/files.h"

namespace {

using Output = testing_support::ShellOutput;
using testing_support::FsckFindings;

// A tool run beside this program reads the image as another program of the machine would:
// after what this program holds back of its writes went onto it (as at a child's start).
Output Shell(const std::string& command) {
  pc::disk_internal::WriteHeldBackDrives();
  return testing_support::Shell(command);
}

// The image file's bytes, read the same way.
std::string ImageBytes(const std::string& image) {
  pc::disk_internal::WriteHeldBackDrives();
  return testing_support::ReadFile(image);
}

void WriteHostFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string Pattern(std::size_t size, int seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7 + i / 977) & 0xFF);
  return s;
}

bool WriteDosFile(const std::string& path, const std::string& bytes) {
  pc::DiskFile f;
  if (pc::CreateFile(path, 1, &f) != pc::kDiskOk) return false;
  bool ok = bytes.empty() ||
            pc::WriteRecords(f, bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr) ==
                pc::kDiskOk;
  return pc::CloseFile(&f) == pc::kDiskOk && ok;
}

pc::DiskResult ReadDosFile(const std::string& path, std::string* bytes) {
  pc::DiskFile f;
  pc::DiskResult r = pc::OpenFileReadOnly(path, 1, &f);
  if (r != pc::kDiskOk) return r;
  std::int32_t size = 0;
  pc::FileSize(f, &size);
  bytes->assign(static_cast<std::size_t>(size), '\0');
  std::uint32_t got = 0;
  r = pc::ReadRecords(f, bytes->data(), static_cast<std::uint32_t>(size), &got);
  pc::CloseFile(&f);
  if (r == pc::kDiskOk && got != static_cast<std::uint32_t>(size)) r = pc::kReadFault;
  return r;
}

class ImageDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    ASSERT_FALSE(dir_.Path().empty());
    base_ = dir_.Path();
  }
  std::string Path(const std::string& name) const { return base_ + "/" + name; }
  void Drives(const std::vector<std::string>& options, const std::string& cd = "") {
    std::string error;
    ASSERT_TRUE(pc::ConfigureDrives(options, cd, &error)) << error;
  }
  // fsck.fat -n: exit 0 and nothing said but its name and the summary line.
  void ExpectClean(const std::string& image) {
    Output fsck = Shell("fsck.fat -n '" + image + "'");
    EXPECT_EQ(fsck.status, 0) << fsck.text;
    for (const std::string& line : FsckFindings(image, fsck.text))
      ADD_FAILURE() << line << "\n" << fsck.text;
  }
  // The file as mtools reads it ("" when it is not there and need not be).
  std::string MtoolsRead(const std::string& image, const std::string& name,
                         bool must_exist = true) {
    std::string out = Path("mcopy.out");
    Output r = Shell("mcopy -n -o -i '" + image + "' '::" + name + "' '" + out + "'");
    if (must_exist) {
      EXPECT_EQ(r.status, 0) << r.text;
    }
    std::string bytes = testing_support::ReadFile(out);
    unlink(out.c_str());
    return bytes;
  }
  testing_support::TempDir dir_;
  std::string base_;
};

TEST_F(ImageDriveTest, BlankImagesAreCleanAndReportWhatDirectoryFloppiesReport) {
  const struct {
    const char* format;
    std::int32_t size;
    const char* minfo_sectors;
  } cases[] = {{"360K", 362496, "small size: 720 sectors"},
               {"720K", 730112, "small size: 1440 sectors"},
               {"1.2M", 1213952, "small size: 2400 sectors"},
               {"1.44M", 1457664, "small size: 2880 sectors"}};
  for (const auto& c : cases) {
    std::string image = Path(std::string("new-") + c.format + ".img");
    mkdir(Path("dir").c_str(), 0755);
    Drives({"A=" + image + ":" + c.format, "B=" + Path("dir") + ":" + c.format}, "A:");
    ExpectClean(image);
    Output info = Shell("minfo -i '" + image + "' ::");
    EXPECT_NE(info.text.find(c.minfo_sectors), std::string::npos) << info.text;
    EXPECT_EQ(pc::DiskSize(), c.size) << c.format;
    EXPECT_EQ(pc::DiskFree(), c.size) << c.format;
    // The same files take the same space on both.
    for (const char* drive : {"A:", "B:"}) {
      ASSERT_EQ(pc::ChangeDir(drive), pc::kDiskOk);
      ASSERT_EQ(pc::MakeDir("SUB"), pc::kDiskOk);
      ASSERT_TRUE(WriteDosFile("SUB\\ONE.DAT", Pattern(1500, 1)));
      ASSERT_TRUE(WriteDosFile("EMPTY", ""));
      ASSERT_TRUE(WriteDosFile("TWO.DAT", Pattern(4097, 2)));
    }
    ASSERT_EQ(pc::ChangeDir("A:"), pc::kDiskOk);
    std::int32_t on_image = pc::DiskFree();
    ASSERT_EQ(pc::ChangeDir("B:"), pc::kDiskOk);
    EXPECT_EQ(on_image, pc::DiskFree()) << c.format;
    EXPECT_LT(on_image, c.size);
    ExpectClean(image);
    ASSERT_EQ(std::system(("rm -rf '" + Path("dir") + "'").c_str()), 0);
  }
}

TEST_F(ImageDriveTest, OurFilesReadBackInMtoolsWithNamesSizesDatesAndBytes) {
  std::string image = Path("disk.img");
  Drives({"A=" + image + ":360K"}, "A:\\");
  const struct {
    const char* dos;
    const char* mtools;
    std::size_t size;
  } files[] = {{"readme.txt", "/README.TXT", 0},
               {"ONE", "/ONE", 1},
               {"CLUSTER.BIN", "/CLUSTER.BIN", 1024},
               {"BIG.DAT", "/BIG.DAT", 100000},
               {"DIET\\MEAL.DAT", "/DIET/MEAL.DAT", 2049}};
  ASSERT_EQ(pc::MakeDir("diet"), pc::kDiskOk);
  int seed = 0;
  for (const auto& file : files)
    ASSERT_TRUE(WriteDosFile(file.dos, Pattern(file.size, ++seed))) << file.dos;
  // A date set on an open file is kept when it closes: 1991-05-17 13:45:30.
  std::uint32_t packed = ((11u << 9 | 5u << 5 | 17u) << 16) | (13u << 11 | 45u << 5 | 15u);
  pc::DiskFile f;
  ASSERT_EQ(pc::OpenFile("big.dat", 1, &f), pc::kDiskOk);
  ASSERT_EQ(pc::SetFileTime(f, packed), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);

  ExpectClean(image);
  seed = 0;
  for (const auto& file : files)
    EXPECT_EQ(MtoolsRead(image, file.mtools), Pattern(file.size, ++seed));
  Output dir = Shell("mdir -i '" + image + "' ::");
  EXPECT_NE(dir.text.find("BIG      DAT    100000 1991-05-17  13:45"), std::string::npos)
      << dir.text;
  EXPECT_NE(dir.text.find("README   TXT         0"), std::string::npos) << dir.text;
  EXPECT_NE(dir.text.find("DIET         <DIR>"), std::string::npos) << dir.text;
  Output sub = Shell("mdir -i '" + image + "' ::/DIET");
  EXPECT_NE(sub.text.find("MEAL     DAT      2049"), std::string::npos) << sub.text;

  // Replaced, renamed over and erased: still clean, the space comes back.
  ASSERT_TRUE(WriteDosFile("BIG.DAT", Pattern(3000, 9)));
  ASSERT_EQ(pc::RenameFile("CLUSTER.BIN", "ONE"), pc::kDiskOk);
  ASSERT_EQ(pc::EraseFile("README.TXT"), pc::kDiskOk);
  ExpectClean(image);
  EXPECT_EQ(MtoolsRead(image, "/BIG.DAT"), Pattern(3000, 9));
  EXPECT_EQ(MtoolsRead(image, "/ONE"), Pattern(1024, 3));
  Output after = Shell("mdir -b -i '" + image + "' ::");
  EXPECT_EQ(after.text.find("CLUSTER"), std::string::npos) << after.text;
  EXPECT_EQ(after.text.find("README"), std::string::npos) << after.text;
  Output free = Shell("mdir -i '" + image + "' :: | grep 'bytes free' | tr -d ' '");
  EXPECT_EQ(free.text, std::to_string(pc::DiskFree()) + "bytesfree\n");
}

TEST_F(ImageDriveTest, MtoolsImagesReadInOursAndTheirLongNamesSurvive) {
  std::string image = Path("mtools.img");
  std::string host = Path("data.bin");
  WriteHostFile(host, Pattern(70000, 5));
  ASSERT_EQ(Shell("mformat -C -f 1440 -v KALORIX -i '" + image + "' ::").status, 0);
  ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + host + "' ::/DATA.BIN").status, 0);
  ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + host + "' '::/A long file name.text'").status, 0);
  ASSERT_EQ(Shell("mmd -i '" + image + "' ::/DOCS").status, 0);
  ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + host + "' ::/DOCS/NOTE.DOC").status, 0);
  Drives({"A=" + image}, "A:\\");

  std::vector<std::string> names;
  pc::SearchRec rec;
  for (pc::DiskResult r = pc::FindFirst("*.*", pc::kAttrAny, &rec); r == pc::kDiskOk;
       r = pc::FindNext(&rec))
    names.push_back(rec.name + (rec.attr & pc::kAttrDirectory ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"ALONGF~1.TEX", "DATA.BIN", "DOCS/", "KALORIX"}));
  ASSERT_EQ(pc::FindFirst("*.*", 0, &rec), pc::kDiskOk);  // no directory, no volume label
  EXPECT_EQ(rec.name, "ALONGF~1.TEX");
  std::string bytes;
  ASSERT_EQ(ReadDosFile("docs\\note.doc", &bytes), pc::kDiskOk);
  EXPECT_EQ(bytes, Pattern(70000, 5));
  ASSERT_EQ(ReadDosFile("a:\\alongf~1.tex", &bytes), pc::kDiskOk);
  EXPECT_EQ(bytes, Pattern(70000, 5));

  // Our writes beside the long name leave it alone; replacing the file keeps it.
  ASSERT_EQ(pc::EraseFile("DATA.BIN"), pc::kDiskOk);
  ASSERT_TRUE(WriteDosFile("NEW.TXT", "new"));
  ASSERT_TRUE(WriteDosFile("ALONGF~1.TEX", "replaced"));
  ExpectClean(image);
  Output dir = Shell("mdir -i '" + image + "' ::");
  EXPECT_NE(dir.text.find("A long file name.text"), std::string::npos) << dir.text;
  EXPECT_EQ(MtoolsRead(image, "/A long file name.text"), "replaced");
  EXPECT_EQ(MtoolsRead(image, "/NEW.TXT"), "new");
  // Erased or renamed, a file takes its long name with it.
  ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + host + "' '::/Another long one.doc'").status, 0);
  Drives({"A=" + image}, "A:\\");  // written by another tool: mounted afresh
  ASSERT_EQ(pc::EraseFile("ALONGF~1.TEX"), pc::kDiskOk);
  ASSERT_EQ(pc::RenameFile("ANOTHE~1.DOC", "SHORT.DOC"), pc::kDiskOk);
  ExpectClean(image);
  Output after = Shell("mdir -i '" + image + "' ::");
  EXPECT_EQ(after.text.find("long"), std::string::npos) << after.text;
  EXPECT_EQ(MtoolsRead(image, "/SHORT.DOC"), Pattern(70000, 5));
}

TEST_F(ImageDriveTest, NamesAreEightDotThreeUpperCasedAndMatchedInAnyCase) {
  std::string image = Path("names.img");
  Drives({"A=" + image + ":720K"}, "A:\\");
  const struct {
    const char* name;
    pc::DiskResult create;
  } cases[] = {{"lower.txt", pc::kDiskOk},           {"EIGHTCHR.EXT", pc::kDiskOk},
               {"NINECHARS.TXT", pc::kPathNotFound}, {"LONG.TEXT", pc::kPathNotFound},
               {"TWO.DOTS.X", pc::kPathNotFound},    {"A+B", pc::kPathNotFound},
               {"SPACE X", pc::kPathNotFound},       {".HIDDEN", pc::kPathNotFound},
               {"~$(1)-!.@#", pc::kDiskOk}};
  for (const auto& c : cases) {
    pc::DiskFile f;
    EXPECT_EQ(pc::CreateFile(c.name, 1, &f), c.create) << c.name;
    if (c.create == pc::kDiskOk) pc::CloseFile(&f);
  }
  pc::DiskFile f;
  EXPECT_EQ(pc::OpenFile("LOWER.TXT", 1, &f), pc::kDiskOk);
  pc::CloseFile(&f);
  EXPECT_EQ(pc::OpenFile("NINECHARS.TXT", 1, &f), pc::kFileNotFound);
  EXPECT_EQ(pc::MakeDir("TOOLONGNAME"), pc::kPathNotFound);
  Output dir = Shell("mdir -b -i '" + image + "' ::");
  EXPECT_NE(dir.text.find("::/LOWER.TXT"), std::string::npos) << dir.text;
  ExpectClean(image);
}

// The copier's guard against copying a file onto itself, which would empty it.
// A new file's entry waits in memory until the file is finished; nothing outside the program
// may find the directory cut short at it meanwhile.
TEST_F(ImageDriveTest, AnOpenNewFileNeverHidesTheFilesAfterIt) {
  std::string image = Path("open.img");
  Drives({"A=" + image + ":360K"}, "A:\\");
  pc::DiskFile open;
  ASSERT_EQ(pc::CreateFile("OPEN.DAT", 1, &open), pc::kDiskOk);
  ASSERT_EQ(pc::WriteRecords(open, "abc", 3, nullptr), pc::kDiskOk);
  ASSERT_TRUE(WriteDosFile("AFTER.DAT", Pattern(700, 1)));
  ASSERT_TRUE(WriteDosFile("SUB.DAT", ""));
  // The entries after the open file's are there for another tool, and so is the open file's
  // (empty until it is finished); in the program, the open file has its name.
  EXPECT_EQ(MtoolsRead(image, "/AFTER.DAT"), Pattern(700, 1));
  EXPECT_EQ(MtoolsRead(image, "/SUB.DAT"), "");
  EXPECT_EQ(MtoolsRead(image, "/OPEN.DAT"), "");
  pc::SearchRec rec;
  EXPECT_EQ(pc::FindFirst("OPEN.DAT", 0, &rec), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&open), pc::kDiskOk);
  EXPECT_EQ(MtoolsRead(image, "/OPEN.DAT"), "abc");

  // Alone in its directory, its entry is there for another program at once.
  pc::DiskFile alone;
  ASSERT_EQ(pc::MakeDir("D"), pc::kDiskOk);
  ASSERT_EQ(pc::CreateFile("D\\ALONE", 1, &alone), pc::kDiskOk);
  EXPECT_NE(Shell("mdir -b -i '" + image + "' ::/D").text.find("ALONE"), std::string::npos);
  ASSERT_EQ(pc::CloseFile(&alone), pc::kDiskOk);
  ExpectClean(image);
}

// A search serves several steps from one listing; whatever changes the directory meanwhile is
// seen by the next step, as it would be by a fresh listing.
TEST_F(ImageDriveTest, ASearchSeesWhatChangesDuringIt) {
  std::string image = Path("search.img");
  Drives({"A=" + image + ":1.44M"}, "A:\\");
  ASSERT_EQ(pc::MakeDir("D"), pc::kDiskOk);
  std::vector<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "F%03d.DAT", i);
    ASSERT_TRUE(WriteDosFile(std::string("D\\") + name, "x"));
    if (i != 20 && i != 100) expected.push_back(name);
    if (i == 15) expected.push_back("F015A.DAT");
  }
  std::vector<std::string> found;
  std::int64_t size_of_30 = -1;
  pc::SearchRec rec;
  for (pc::DiskResult r = pc::FindFirst("D\\*.*", 0, &rec); r == pc::kDiskOk;
       r = pc::FindNext(&rec)) {
    found.push_back(rec.name);
    if (rec.name == "F030.DAT") size_of_30 = rec.size;
    if (rec.name == "F010.DAT") {
      // Ahead of the search: one erased, one new, one rewritten; and one past the first listing.
      ASSERT_EQ(pc::EraseFile("D\\F020.DAT"), pc::kDiskOk);
      ASSERT_TRUE(WriteDosFile("D\\F015A.DAT", ""));
      ASSERT_TRUE(WriteDosFile("D\\F030.DAT", "longer"));
      ASSERT_EQ(pc::EraseFile("D\\F100.DAT"), pc::kDiskOk);
    }
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(size_of_30, 6);
}

// Every name finds its own file and no other however its directory changed: erases, renames
// within and out of it and over another file, a file replaced, new entries in the freed slots
// and in clusters the directory grows by; mtools and fsck.fat see the same.
TEST_F(ImageDriveTest, EveryNameFindsItsFileAfterItsDirectoryChangesEveryWay) {
  std::string image = Path("names.img");
  Drives({"A=" + image + ":1.44M"}, "A:\\");
  ASSERT_EQ(pc::MakeDir("D"), pc::kDiskOk);
  std::map<std::string, std::string> in_d;  // names in D and their bytes
  auto name = [](const char* stem, int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%03d.DAT", stem, i);
    return std::string(text);
  };
  for (int i = 0; i < 80; ++i) {
    ASSERT_TRUE(WriteDosFile("D\\" + name("F", i), Pattern(100 + i, i)));
    in_d[name("F", i)] = Pattern(100 + i, i);
  }
  std::vector<std::string> gone;
  for (int i = 0; i < 80; i += 3) {
    ASSERT_EQ(pc::EraseFile("D\\" + name("F", i)), pc::kDiskOk);
    in_d.erase(name("F", i));
    gone.push_back(name("F", i));
  }
  ASSERT_EQ(pc::RenameFile("D\\F001.DAT", "D\\G001.DAT"), pc::kDiskOk);
  ASSERT_EQ(pc::RenameFile("D\\F002.DAT", "F002.DAT"), pc::kDiskOk);
  ASSERT_EQ(pc::RenameFile("D\\F004.DAT", "D\\F005.DAT"), pc::kDiskOk);
  in_d["G001.DAT"] = in_d["F001.DAT"];
  in_d["F005.DAT"] = in_d["F004.DAT"];
  for (const char* moved : {"F001.DAT", "F002.DAT", "F004.DAT"}) {
    in_d.erase(moved);
    gone.push_back(moved);
  }
  ASSERT_TRUE(WriteDosFile("D\\F007.DAT", Pattern(5, 99)));
  in_d["F007.DAT"] = Pattern(5, 99);
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(WriteDosFile("D\\" + name("N", i), Pattern(i, 200 + i)));
    in_d[name("N", i)] = Pattern(i, 200 + i);
  }

  for (const auto& [file, bytes] : in_d) {
    std::string read;
    EXPECT_EQ(ReadDosFile("D\\" + file, &read), pc::kDiskOk) << file;
    EXPECT_EQ(read, bytes) << file;
  }
  pc::DiskFile f;
  for (const std::string& file : gone)
    EXPECT_EQ(pc::OpenFileReadOnly("D\\" + file, 1, &f), pc::kFileNotFound) << file;
  std::string root;
  EXPECT_EQ(ReadDosFile("F002.DAT", &root), pc::kDiskOk);
  EXPECT_EQ(root, Pattern(102, 2));

  ExpectClean(image);
  std::string out = Path("out");
  mkdir(out.c_str(), 0755);
  Output copied = Shell("mcopy -n -i '" + image + "' '::/D/*' '" + out + "'");
  ASSERT_EQ(copied.status, 0) << copied.text;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    std::string file = entry.path().filename().string();
    ++files;
    ASSERT_EQ(in_d.count(file), 1u) << file;
    EXPECT_EQ(testing_support::ReadFile(entry.path().string()), in_d[file]) << file;
  }
  EXPECT_EQ(files, in_d.size());
}

// An image with holes where its FATs and root directory lie (a sparse file) takes the writes
// there as it takes them anywhere else.
TEST_F(ImageDriveTest, AnImageWithHolesInItsSystemAreaTakesWritesThere) {
  std::string image = Path("sparse.img");
  ASSERT_EQ(Shell("mformat -C -f 1440 -i '" + image + "' ::").status, 0);
  // The end of the first FAT and the start of the second; the second half of the root.
  for (const char* range : {"-o 4096 -l 4096", "-o 12288 -l 4096"})
    ASSERT_EQ(Shell(std::string("fallocate -p ") + range + " '" + image + "'").status, 0);
  Drives({"A=" + image}, "A:\\");
  for (int i = 0; i < 120; ++i) {
    char text[24];
    std::snprintf(text, sizeof text, "H%03d.DAT", i);
    ASSERT_TRUE(WriteDosFile(text, Pattern(10000, i))) << text;
  }
  ExpectClean(image);
  for (int i : {0, 79, 80, 119}) {
    char text[16];
    std::snprintf(text, sizeof text, "/H%03d.DAT", i);
    EXPECT_EQ(MtoolsRead(image, text), Pattern(10000, i)) << text;
  }
}

// An image cut short under the machine (truncate, a copy over it) is a disk that is not ready,
// never a signal; given back whole, it is read afresh.
TEST_F(ImageDriveTest, AnImageThatShrinksUnderTheMachineIsNotReady) {
  for (std::uint64_t left : {0ull, 4096ull, 700000ull}) {
    SCOPED_TRACE(left);
    std::string image = Path("shrink.img");
    unlink(image.c_str());
    Drives({"A=" + image + ":1.44M"}, "A:\\");
    ASSERT_TRUE(WriteDosFile("KEEP.DAT", Pattern(3000, 1)));
    pc::DiskFile open;
    ASSERT_EQ(pc::CreateFile("OPEN.DAT", 1, &open), pc::kDiskOk);
    const std::string whole = ImageBytes(image);
    ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(left)), 0);
    EXPECT_NE(pc::WriteRecords(open, Pattern(20000, 2).data(), 20000, nullptr), pc::kDiskOk);
    pc::CloseFile(&open);
    std::string content;
    EXPECT_EQ(ReadDosFile("KEEP.DAT", &content), pc::kDriveNotReady);
    EXPECT_FALSE(WriteDosFile("NEW.DAT", Pattern(5000, 3)));
    WriteHostFile(image, whole);
    EXPECT_EQ(ReadDosFile("KEEP.DAT", &content), pc::kDiskOk);
    EXPECT_EQ(content, Pattern(3000, 1));
    ExpectClean(image);
  }
}

// A tool that takes no lock (mtools) writing the image between two accesses: the machine reads
// the image afresh, sees the tool's files and writes around them.
TEST_F(ImageDriveTest, ChangesByAnotherToolAreSeenAtTheNextAccess) {
  std::string image = Path("shared.img");
  Drives({"A=" + image + ":1.44M"}, "A:\\");
  ASSERT_TRUE(WriteDosFile("MINE.DAT", Pattern(3000, 1)));
  std::string theirs = Path("theirs.bin");
  WriteHostFile(theirs, Pattern(30000, 2));
  // After the coarse clock that dates file changes has moved on (a user is slower than that).
  usleep(20000);
  ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + theirs + "' ::/PAYLOAD.BIN").status, 0);
  std::string content;
  EXPECT_EQ(ReadDosFile("PAYLOAD.BIN", &content), pc::kDiskOk);
  EXPECT_EQ(content, Pattern(30000, 2));
  ASSERT_TRUE(WriteDosFile("NEXT.DAT", Pattern(40000, 3)));
  usleep(20000);
  ASSERT_EQ(Shell("mren -i '" + image + "' ::/MINE.DAT ::/RENAMED.DAT").status, 0);
  ASSERT_TRUE(WriteDosFile("LAST.DAT", Pattern(5000, 4)));
  ExpectClean(image);
  EXPECT_EQ(MtoolsRead(image, "/PAYLOAD.BIN"), Pattern(30000, 2));
  EXPECT_EQ(MtoolsRead(image, "/RENAMED.DAT"), Pattern(3000, 1));
  EXPECT_EQ(MtoolsRead(image, "/NEXT.DAT"), Pattern(40000, 3));
  EXPECT_EQ(ReadDosFile("MINE.DAT", &content), pc::kFileNotFound);
}

TEST_F(ImageDriveTest, SameFileKnowsOneEntryOfOneImageUnderEveryName) {
  std::string a = Path("a.img");
  std::string copy = Path("copy.img");
  Drives({"A=" + a + ":720K", "B=" + copy + ":720K"}, "A:\\");
  ASSERT_EQ(pc::MakeDir("A:\\DIET"), pc::kDiskOk);
  for (const char* name : {"A:\\DIET\\MEAL.DAT", "A:\\DIET\\MEAL.RES", "B:\\MEAL.DAT"})
    ASSERT_TRUE(WriteDosFile(name, "x")) << name;
  ASSERT_EQ(pc::ChangeDir("A:\\DIET"), pc::kDiskOk);
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {{"A:\\DIET\\MEAL.DAT", "a:\\diet\\meal.dat", true},
               {"A:\\DIET\\MEAL.DAT", "MEAL.DAT", true},
               {"A:\\DIET\\MEAL.DAT", "A:\\DIET\\..\\DIET\\Meal.Dat", true},
               {"A:\\DIET\\MEAL.DAT", "A:\\DIET\\MEAL.RES", false},
               {"A:\\DIET\\MEAL.DAT", "B:\\MEAL.DAT", false},  // another image
               {"A:\\DIET\\MEAL.DAT", "A:\\DIET\\NONE.DAT", false}};
  for (const auto& c : cases) EXPECT_EQ(pc::SameFile(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(ImageDriveTest, TheRootDirectoryHoldsWhatTheFormatAllows) {
  std::string image = Path("root.img");
  mkdir(Path("dir").c_str(), 0755);
  Drives({"A=" + image + ":360K", "B=" + Path("dir") + ":360K"});
  for (const char* drive : {"A:\\", "B:\\"}) {
    int made = 0;
    for (int i = 0; i < 120; ++i) {
      pc::DiskFile f;
      if (pc::CreateFile(std::string(drive) + "F" + std::to_string(i), 1, &f) != pc::kDiskOk) break;
      pc::CloseFile(&f);
      ++made;
    }
    EXPECT_EQ(made, 112) << drive;
    EXPECT_EQ(pc::MakeDir(std::string(drive) + "MORE"), pc::kAccessDenied) << drive;
  }
  // A subdirectory grows past one cluster.
  ASSERT_EQ(pc::EraseFile("A:\\F0"), pc::kDiskOk);
  ASSERT_EQ(pc::MakeDir("A:\\SUB"), pc::kDiskOk);
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(WriteDosFile("A:\\SUB\\G" + std::to_string(i), "x"));
  std::string bytes;
  ASSERT_EQ(ReadDosFile("A:\\SUB\\G69", &bytes), pc::kDiskOk);
  EXPECT_EQ(bytes, "x");
  ExpectClean(image);
}

TEST_F(ImageDriveTest, AFullImageTakesWhatFitsAndStaysClean) {
  std::string image = Path("full.img");
  Drives({"A=" + image + ":360K"}, "A:\\");
  pc::DiskFile f;
  ASSERT_EQ(pc::CreateFile("HUGE", 1, &f), pc::kDiskOk);
  std::string big = Pattern(400000, 3);
  std::uint32_t written = 0;
  EXPECT_EQ(pc::WriteRecords(f, big.data(), static_cast<std::uint32_t>(big.size()), &written),
            pc::kWriteFault);
  EXPECT_EQ(written, 362496u);
  EXPECT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  EXPECT_EQ(pc::DiskFree(), 0);
  ExpectClean(image);
  EXPECT_EQ(MtoolsRead(image, "/HUGE"), big.substr(0, 362496));
}

// A close that said OK is provisional until its batch is on the image: when the batch written
// at the program's end fails, the drive counts a refused write, so the run's summary tells it.
TEST_F(ImageDriveTest, ABatchThatFailsAtTheProgramsEndCountsARefusedWrite) {
  std::string image = Path("end.img");
  Drives({"A=" + image + ":360K"}, "A:\\");
  ASSERT_TRUE(WriteDosFile("LAST.DAT", Pattern(3000, 4)));
  const pc::DriveActivity& a = pc::Machine()->activity.drives[0];
  // The cut hook fails writes as a failing medium does.
  const std::uint32_t& failed = a.refused[static_cast<int>(pc::WriteRefusal::kWriteError)];
  EXPECT_EQ(failed, 0u);
  pc::disk_internal::LimitImageWrites(0);
  pc::disk_internal::CommitAtProgramEnd();
  pc::disk_internal::LimitImageWrites(-1);
  EXPECT_EQ(failed, 1u);
  // Written whole, and nothing left to write: the next end counts nothing more.
  Drives({"A=" + image}, "A:\\");
  ASSERT_TRUE(WriteDosFile("NEXT.DAT", Pattern(3000, 5)));
  pc::disk_internal::CommitAtProgramEnd();
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(MtoolsRead(image, "/NEXT.DAT"), Pattern(3000, 5));
}

TEST_F(ImageDriveTest, AWriteProtectedImageRefusesEveryWriteAndKeepsItsBytes) {
  std::string image = Path("protected.img");
  Drives({"A=" + image + ":1.44M"}, "A:\\");
  ASSERT_TRUE(WriteDosFile("KEEP.DAT", "kept"));
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  std::string before = ImageBytes(image);
  pc::DiskFile f;
  EXPECT_EQ(pc::CreateFile("NEW.DAT", 1, &f), pc::kAccessDenied);
  EXPECT_EQ(pc::CreateFile("KEEP.DAT", 1, &f), pc::kAccessDenied);
  EXPECT_EQ(pc::MakeDir("DIR"), pc::kAccessDenied);
  EXPECT_EQ(pc::EraseFile("KEEP.DAT"), pc::kAccessDenied);
  EXPECT_EQ(pc::RenameFile("KEEP.DAT", "GONE.DAT"), pc::kAccessDenied);
  ASSERT_EQ(pc::OpenFile("KEEP.DAT", 1, &f), pc::kDiskOk);
  EXPECT_EQ(pc::Seek(f, 4), pc::kDiskOk);
  pc::WriteRecords(f, "more", 4, nullptr);
  EXPECT_EQ(pc::CloseFile(&f), pc::kWriteFault);
  std::string bytes;
  EXPECT_EQ(ReadDosFile("KEEP.DAT", &bytes), pc::kDiskOk);
  EXPECT_EQ(bytes, "kept");
  EXPECT_EQ(ImageBytes(image), before);
}

// Two machines share a write-protected image; its write bit comes back while they hold it:
// it stays write-protected, since neither can take it for itself alone.
TEST_F(ImageDriveTest, AProtectedImageThatGetsItsWriteBitBackWhileSharedStaysProtected) {
  std::string image = Path("shared.img");
  Drives({"A=" + image + ":1.44M"}, "A:\\");
  ASSERT_TRUE(WriteDosFile("KEEP.DAT", "kept"));
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  Drives({"A=" + image}, "A:\\");  // this machine's lock is shared now
  int other = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &shared), 0);
  ASSERT_EQ(chmod(image.c_str(), 0644), 0);
  std::string before = ImageBytes(image);
  pc::DiskFile f;
  EXPECT_EQ(pc::CreateFile("NEW.DAT", 1, &f), pc::kAccessDenied);
  EXPECT_EQ(pc::EraseFile("KEEP.DAT"), pc::kAccessDenied);
  EXPECT_EQ(ImageBytes(image), before);
  close(other);
}

TEST_F(ImageDriveTest, OnlyFloppyImagesAreTaken) {
  std::string good = Path("good.img");
  std::string mk = "mformat -C -f 720 -i '" + good + "' ::";
  ASSERT_EQ(Shell(mk).status, 0);
  WriteHostFile(Path("short.img"), "tiny");
  WriteHostFile(Path("zeros.img"), std::string(1474560, '\0'));
  WriteHostFile(Path("cut.img"), testing_support::ReadFile(good).substr(0, 500000));
  ASSERT_EQ(Shell("mkfs.fat -C -F 16 '" + Path("fat16.img") + "' 16384").status, 0);
  const struct {
    std::string option;
    std::string message;
  } cases[] = {
      {"A=" + Path("short.img"),
       Path("short.img") +
           ": not a 360K, 720K, 1.2M or 1.44M FAT12 disk image (too short for a boot sector)"},
      {"A=" + Path("zeros.img"), Path("zeros.img") +
                                     ": not a 360K, 720K, 1.2M or 1.44M FAT12 disk image (no "
                                     "boot sector signature)"},
      {"A=" + Path("cut.img"), Path("cut.img") +
                                   ": not a 360K, 720K, 1.2M or 1.44M FAT12 disk image (its boot "
                                   "sector gives 737280 bytes, the file has 500000)"},
      {"A=" + Path("fat16.img"), Path("fat16.img") +
                                     ": a hard-disk image, not a floppy disk: hard disks go on "
                                     "drives C: to Z: (--drive C=" +
                                     Path("fat16.img") + ")"},
      {"A=" + good + "," + Path("new.img") + ":720K", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    bool ok = pc::ConfigureDrives({c.option}, "", &error);
    EXPECT_EQ(ok, c.message.empty()) << c.option;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.option << ": " << error;
  }
  struct stat st {};
  EXPECT_EQ(stat(Path("new.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 737280);
  // A disk that is not there or does not fit the drive: the whole message, in the user's terms.
  const std::string missing = Path("missing.img");
  const struct {
    std::string option;
    std::string message;
  } whole[] = {
      {"A=" + good + ":360K", good + ": a 720K image in a 360K drive"},
      {"A=" + missing, missing + ": no such disk image or directory (" + missing +
                           ":360K, or another :FORMAT, makes a blank one)"},
      {"B=" + good + "," + missing, missing + ": no such disk image or directory (" + missing +
                                        ":360K, or another :FORMAT, makes a blank one)"},
      {"C=" + Path("nodir"), Path("nodir") + ": no such disk image or directory"},
      {"A=" + Path("nodir") + ",x:360K", Path("nodir") + ": no such disk image or directory"},
  };
  for (const auto& c : whole) {
    std::string error;
    EXPECT_FALSE(pc::ConfigureDrives({c.option}, "", &error)) << c.option;
    EXPECT_EQ(error, c.message) << c.option;
  }
}

TEST_F(ImageDriveTest, DamagedFilesGiveADiskErrorAndNothingElse) {
  std::string image = Path("damaged.img");
  Drives({"A=" + image + ":1.44M"}, "A:\\");
  for (const char* name : {"LOOP", "OUTSIDE", "ZERO", "ONE", "PAST", "GOOD"})
    ASSERT_TRUE(WriteDosFile(name, Pattern(2000, 1)));
  // Root entries at 0x2600, FAT at 0x200: each file has four clusters from 2 + 4 * n.
  std::string bytes = ImageBytes(image);
  auto fat_set = [&](std::uint32_t cluster, std::uint16_t value) {
    for (std::size_t fat : {0x200u, 0x200u + 9 * 512u}) {
      std::size_t at = fat + cluster * 3 / 2;
      auto b0 = static_cast<std::uint8_t>(bytes[at]);
      auto b1 = static_cast<std::uint8_t>(bytes[at + 1]);
      if (cluster & 1) {
        b0 = static_cast<std::uint8_t>((b0 & 0x0F) | ((value & 0x0F) << 4));
        b1 = static_cast<std::uint8_t>(value >> 4);
      } else {
        b0 = static_cast<std::uint8_t>(value & 0xFF);
        b1 = static_cast<std::uint8_t>((b1 & 0xF0) | (value >> 8));
      }
      bytes[at] = static_cast<char>(b0);
      bytes[at + 1] = static_cast<char>(b1);
    }
  };
  fat_set(4, 2);                           // LOOP: 2 3 4 -> 2
  fat_set(7, 4000);                        // OUTSIDE: 6 7 -> beyond the disk
  fat_set(11, 0);                          // ZERO: a free cluster in its chain
  fat_set(15, 1);                          // ONE: a reserved number
  bytes[0x2600 + 4 * 32 + 28 + 1] = 0x40;  // PAST: 16384 bytes on four clusters
  WriteHostFile(image, bytes);
  // The image changed behind the machine that owned it: mounted afresh.
  Drives({"A=" + image}, "A:\\");
  for (const char* name : {"LOOP", "OUTSIDE", "ZERO", "ONE", "PAST"}) {
    std::string content;
    EXPECT_EQ(ReadDosFile(name, &content), pc::kReadFault) << name;
  }
  std::string content;
  EXPECT_EQ(ReadDosFile("GOOD", &content), pc::kDiskOk);
  EXPECT_EQ(content, Pattern(2000, 1));
  // Replacing a damaged file frees nothing it cannot vouch for, and the rest stays whole.
  ASSERT_TRUE(WriteDosFile("LOOP", "fresh"));
  ASSERT_EQ(pc::EraseFile("OUTSIDE"), pc::kDiskOk);
  EXPECT_EQ(ReadDosFile("GOOD", &content), pc::kDiskOk);
  EXPECT_EQ(content, Pattern(2000, 1));
  EXPECT_EQ(ReadDosFile("LOOP", &content), pc::kDiskOk);
  EXPECT_EQ(content, "fresh");
  struct stat st {};
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1474560);
}

// A power cut at every single write inside the services: nothing more reaches the image from
// there on. Whatever was cut, no file is cross-linked, the FATs stay equal, the files that were
// finished are whole, a file renamed over another is the old or the new one, a file that grew
// is the old or the new one (its chain perhaps longer than its size, as the README says), and
// fsck.fat -a leaves a clean disk.
// A medium the every-write cut test runs on: made blank by `format`, the volume `offset` bytes
// into the file. A hard disk's FAT copies are written one after the other, so a cut between
// them may leave the first ahead, which fsck.fat reports and takes.
struct CutMedium {
  const char* name;
  const char* drive;
  const char* format;
  std::uint64_t offset;
  bool fats_may_differ;
};

void PrintTo(const CutMedium& m, std::ostream* os) { *os << m.name; }

class ImageCutTest : public ImageDriveTest, public ::testing::WithParamInterface<CutMedium> {
 protected:
  std::string At(const std::string& image) const {
    return GetParam().offset == 0 ? image : image + "@@" + std::to_string(GetParam().offset);
  }
};

TEST_P(ImageCutTest, ACutAtAnyWriteLeavesAtWorstLostClusters) {
  const CutMedium& m = GetParam();
  const std::string drive = std::string(m.drive) + ":\\";
  // With 14 empty files more, the renamed file's entry lies in another sector than the one it
  // replaces.
  for (int fillers : {0, 14}) {
    std::string pristine = Path("pristine.img");
    unlink(pristine.c_str());
    Drives({std::string(m.drive) + "=" + pristine + ":" + m.format}, drive);
    ASSERT_EQ(pc::MakeDir("SUB"), pc::kDiskOk);
    ASSERT_TRUE(WriteDosFile("SUB\\S.DAT", Pattern(1500, 1)));
    ASSERT_TRUE(WriteDosFile("KEEP.DAT", Pattern(3000, 2)));
    ASSERT_TRUE(WriteDosFile("TARGET", Pattern(2500, 3)));
    ASSERT_TRUE(WriteDosFile("GONE.DAT", Pattern(4000, 4)));
    for (int i = 0; i < fillers; ++i) ASSERT_TRUE(WriteDosFile("E" + std::to_string(i), ""));
    const std::string kept = ImageBytes(pristine);
    std::string image = Path("cut.img");
    bool finished = false;
    for (std::int64_t cut = 0; !finished && cut < 500; ++cut) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " writes, " + std::to_string(fillers) +
                   " empty files");
      WriteHostFile(image, kept);
      Drives({std::string(m.drive) + "=" + image}, drive);
      pc::disk_internal::LimitImageWrites(cut);
      WriteDosFile("TMP", Pattern(6000, 5));
      pc::RenameFile("TMP", "TARGET");
      WriteDosFile("NEW.DAT", Pattern(20000, 6));
      pc::EraseFile("GONE.DAT");
      pc::MakeDir("D2");
      WriteDosFile("D2\\F", Pattern(3000, 7));
      WriteDosFile("SUB\\T", Pattern(100, 8));
      // KEEP.DAT grows by two clusters, as MEAL.DAT does when the user's records are appended.
      pc::DiskFile grow;
      if (pc::OpenFile("KEEP.DAT", 1, &grow) == pc::kDiskOk) {
        pc::Seek(grow, 3000);
        pc::WriteRecords(grow, Pattern(2000, 9).data(), 2000, nullptr);
        pc::CloseFile(&grow);
      }
      // The program ends here, or is killed at the cut: what it held back is lost then.
      pc::disk_internal::ForgetDisks();
      finished = pc::disk_internal::LimitImageWrites(-1) > 0;

      // fsck.fat has nothing to say but that it would reclaim unused clusters, or, for the file
      // that grew, that its chain is longer than its size (it reads as it was before), which
      // the README says, or on a hard disk that the FAT copies differ.
      Output fsck = testing_support::FsckVolume(image, m.offset, "-n");
      EXPECT_LE(fsck.status, 1) << fsck.text;
      std::vector<std::string> allowed = {
          "/KEEP.DAT", "  File size is 3000 bytes, cluster chain length is > 3072 bytes.",
          "  Truncating file to 3000 bytes."};
      if (m.fats_may_differ)
        allowed.insert(allowed.end(),
                       {"FATs differ but appear to be intact.", "  Using first FAT."});
      for (const std::string& line : FsckFindings(image, fsck.text))
        if (!line.starts_with("Leaving filesystem unchanged") && !line.starts_with("Reclaimed ") &&
            std::find(allowed.begin(), allowed.end(), line) == allowed.end())
          ADD_FAILURE() << line << "\n" << fsck.text;
      std::string kept_file = MtoolsRead(At(image), "/KEEP.DAT");
      EXPECT_TRUE(kept_file == Pattern(3000, 2) || kept_file == Pattern(3000, 2) + Pattern(2000, 9))
          << kept_file.size();
      EXPECT_EQ(MtoolsRead(At(image), "/SUB/S.DAT"), Pattern(1500, 1));
      std::string target = MtoolsRead(At(image), "/TARGET");
      EXPECT_TRUE(target == Pattern(2500, 3) || target == Pattern(6000, 5)) << target.size();
      // A file cut off holds the start of its bytes.
      std::string fresh = MtoolsRead(At(image), "/NEW.DAT", false);
      EXPECT_EQ(fresh, Pattern(20000, 6).substr(0, fresh.size()));
      testing_support::RepairVolume(image, m.offset);
      Output again = testing_support::FsckVolume(image, m.offset, "-n");
      EXPECT_EQ(again.status, 0) << again.text;
      if (finished) {
        for (const std::string& line : FsckFindings(image, again.text))
          ADD_FAILURE() << line << "\n" << again.text;
      }
    }
    EXPECT_TRUE(finished);
  }
}

// The smallest blank hard disk, as C: makes it; its partition starts at the second track.
const std::uint64_t kHardDiskOffset = [] {
  std::optional<pc::fat::BlankDisk> disk = pc::fat::FormatHardDisk(pc::fat::kMinHardDiskBytes, 1);
  return disk ? disk->layout.volume_offset : 0;
}();

INSTANTIATE_TEST_SUITE_P(
    Media, ImageCutTest,
    ::testing::Values(CutMedium{"floppy_360k", "A", "360K", 0, false},
                      CutMedium{"hard_disk_10m", "C", "10M", kHardDiskOffset, true}),
    [](const ::testing::TestParamInfo<CutMedium>& p) { return std::string(p.param.name); });

}  // namespace
