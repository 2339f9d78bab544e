// Unit tests of the disk services on temporary host directories.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/name_index.h"
#include "platform/machine/machine.h"
#include "tests/support/disk_matchers.h"
#include "tests/support/files.h"

using testing_support::DiskIs;

namespace {

// Writes straight to the host, past the disk services, and replaces what the file held. The stream
// closes on return, so the bytes are in the file before the caller's next step.
void WriteHostFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Gives each test a fresh local machine and a temporary host directory. A test makes host
// directories with Dir, fills them with WriteHostFile and then hands them to the disk services
// through Drives, after which it can compare what the services say with what the host holds.
class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    ASSERT_FALSE(dir_.Path().empty());
    base_ = dir_.Path();
  }
  // Makes one level only, so a parent has to be made first: "c" before "c/SUB". The result of
  // mkdir is not looked at, so a name that exists already simply gives its path.
  std::string Dir(const std::string& name) {
    std::string path = base_ + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
  }
  // Each option is a drive letter, "=" and a host directory, with an optional format or free
  // budget after a colon; `cd` is the DOS directory to start in. A later call replaces the drives
  // of an earlier one. A failed assertion here ends this helper, not the test that called it.
  void Drives(const std::vector<std::string>& options, const std::string& cd = "") {
    std::string error;
    ASSERT_TRUE(pc::ConfigureDrives(options, cd, &error)) << error;
  }
  testing_support::TempDir dir_;
  std::string base_;
};

// The host barriers made while it lives, in order.
struct BarrierTrace {
  std::vector<std::string> log;
  // The services keep a pointer to `log` from here until the destructor takes it back, so the
  // trace must not outlive its vector.
  BarrierTrace() { pc::disk_internal::TraceHostBarriers(&log); }
  ~BarrierTrace() { pc::disk_internal::TraceHostBarriers(nullptr); }
  // A copy would end the tracing in its own destructor while the first object was still in use.
  BarrierTrace(const BarrierTrace&) = delete;
  BarrierTrace& operator=(const BarrierTrace&) = delete;
};

// A barrier on a host directory syncs what this program changed since the last one, and only
// that: the files written (data first), then the directories whose entries changed.
TEST_F(DiskTest, ABarrierSyncsTheFilesWrittenThenTheDirectoriesChangedAndNothingElse) {
  std::string c = Dir("c");
  Dir("c/SUB");
  WriteHostFile(c + "/OLD.TXT", "old");
  WriteHostFile(c + "/SUB/KEEP.TXT", "keep");
  Drives({"C=" + c}, "C:\\");
  // Started after the drives are set up, so the log holds only what the barriers below do.
  BarrierTrace trace;
  std::vector<std::string>& log = trace.log;
  pc::DiskFile f;
  ASSERT_EQ(pc::CreateFile("NEW.TMP", 1, &f), pc::kDiskOk);
  ASSERT_EQ(pc::WriteRecords(f, "abc", 3, nullptr), pc::kDiskOk);
  EXPECT_EQ(pc::CommitDisks(), pc::kDiskOk);  // the open file's buffer goes out first
  // The exact order is checked: the file's data first, then the directory that names it.
  EXPECT_EQ(log, (std::vector<std::string>{"file " + c + "/NEW.TMP", "dir " + c}));
  EXPECT_EQ(testing_support::ReadFile(c + "/NEW.TMP"), "abc");
  // Written after the barrier: the next one takes it again.
  ASSERT_EQ(pc::WriteRecords(f, "d", 1, nullptr), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  log.clear();
  EXPECT_EQ(pc::CommitDisks(), pc::kDiskOk);
  // The file already had its directory entry, so writing more to it calls for no directory sync.
  EXPECT_EQ(log, (std::vector<std::string>{"file " + c + "/NEW.TMP"}));
  // A file only read, and nothing changed: no barrier work.
  ASSERT_EQ(pc::OpenFileReadOnly("SUB\\KEEP.TXT", 1, &f), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  log.clear();
  EXPECT_EQ(pc::CommitDisks(), pc::kDiskOk);
  EXPECT_TRUE(log.empty());
  // A file written and renamed over another, an erase and a new directory: the directories,
  // and the file by its new name.
  ASSERT_EQ(pc::CreateFile("NEW.TMP", 1, &f), pc::kDiskOk);
  ASSERT_EQ(pc::WriteRecords(f, "e", 1, nullptr), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  // The name synced below must be the new one, OLD.TXT, since NEW.TMP is gone by the time of the
  // barrier.
  ASSERT_EQ(pc::RenameFile("NEW.TMP", "OLD.TXT"), pc::kDiskOk);
  ASSERT_EQ(pc::EraseFile("SUB\\KEEP.TXT"), pc::kDiskOk);
  ASSERT_EQ(pc::MakeDir("NEWDIR"), pc::kDiskOk);
  log.clear();
  EXPECT_EQ(pc::CommitDisks(), pc::kDiskOk);
  // Sorted because the order among several directories is not fixed by this test; the rule that
  // files come first is checked by the first barrier above. SUB is listed for the erase, NEWDIR
  // because it is new, and the root for the names changed in it.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"dir " + c, "dir " + c + "/NEWDIR", "dir " + c + "/SUB",
                                           "file " + c + "/OLD.TXT"}));
}

// Many files since the last barrier: a syncfs of their file system (from each directory
// changed) is the barrier, not an fsync each (a journal commit each).
TEST_F(DiskTest, ABarrierAfterManyFilesSyncsTheirFileSystem) {
  std::string c = Dir("c");
  Dir("c/SUB");
  Drives({"C=" + c}, "C:\\");
  BarrierTrace trace;
  std::vector<std::string>& log = trace.log;
  for (int i = 0; i < 20; ++i) {
    pc::DiskFile f;
    // Even numbers go to the root and odd ones to SUB, ten files each, so both directories have
    // changed entries and each must appear once in the log.
    std::string name = (i % 2 == 0 ? "F" : "SUB\\F") + std::to_string(i);
    ASSERT_EQ(pc::CreateFile(name, 1, &f), pc::kDiskOk);
    ASSERT_EQ(pc::WriteRecords(f, "abc", 3, nullptr), pc::kDiskOk);
    ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  }
  EXPECT_EQ(pc::CommitDisks(), pc::kDiskOk);
  EXPECT_EQ(log, (std::vector<std::string>{"file system of " + c, "file system of " + c + "/SUB"}));
  // Then a few again: each of them.
  pc::DiskFile f;
  // F0 exists already, so opening and writing it changes no directory. One file is too few for a
  // file system sync and gets its own.
  ASSERT_EQ(pc::OpenFile("F0", 1, &f), pc::kDiskOk);
  ASSERT_EQ(pc::WriteRecords(f, "d", 1, nullptr), pc::kDiskOk);
  ASSERT_EQ(pc::CloseFile(&f), pc::kDiskOk);
  log.clear();
  EXPECT_EQ(pc::CommitDisks(), pc::kDiskOk);
  EXPECT_EQ(log, (std::vector<std::string>{"file " + c + "/F0"}));
}

TEST_F(DiskTest, CaseVariantsResolveByExactMatchThenBytewiseFirst) {
  std::string c = Dir("c");
  // The two spellings must be two separate files, which needs a host file system that tells upper
  // case from lower case.
  WriteHostFile(c + "/meal.dat", "lower");
  WriteHostFile(c + "/MEAL.DAT", "upper");
  WriteHostFile(c + "/Only.Txt", "only");
  Drives({"C=" + c});
  struct Case {
    const char* dos;
    const char* host_name;
  };
  // "Meal.Dat" has two candidates: they differ first at their second letter... "MEAL.DAT" wins
  // because upper-case letters have smaller byte values than lower-case ones. The last row has no
  // drive or directory and is resolved from the root of C:.
  const Case cases[] = {
      {"C:\\meal.dat", "meal.dat"},  // exact match wins
      {"C:\\MEAL.DAT", "MEAL.DAT"},
      {"C:\\Meal.Dat", "MEAL.DAT"},  // no exact match: bytewise first of the variants
      {"C:\\ONLY.TXT", "Only.Txt"},
      {"only.txt", "Only.Txt"},
  };
  for (const Case& k : cases) {
    std::string host;
    ASSERT_THAT(pc::ResolveHostPath(k.dos, &host), DiskIs(pc::kDiskOk)) << k.dos;
    EXPECT_EQ(host, c + "/" + k.host_name) << k.dos;
  }
  // New names are created as given.
  pc::DiskFile f;
  ASSERT_THAT(pc::CreateFile("C:\\New.Res", 3, &f), DiskIs(pc::kDiskOk));
  pc::CloseFile(&f);
  // The host name keeps the mixed case of the request, as access with the same spelling shows.
  EXPECT_EQ(access((c + "/New.Res").c_str(), F_OK), 0);
}

// What a lookup of `name` in `dir` must give, from a fresh listing: the exact name, else the
// bytewise-first name that differs only in case, else the name as given.
std::string Uncached(const std::string& dir, const std::string& name) {
  // The reference for the lookup tests. The whole listing is walked because a directory iterator
  // promises no order: an exact match ends the search, otherwise `best` keeps the smallest variant
  // seen. The sizes are compared first since std::equal with three iterators reads as many
  // characters from `name` as `n` has.
  std::string best;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n == name) return n;
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(),
                   [](char a, char b) { return std::toupper(a) == std::toupper(b); }) &&
        (best.empty() || n < best))
      best = n;
  }
  return best.empty() ? name : best;
}

TEST_F(DiskTest, LookupsFollowEveryChangeMadeOnTheMachineOrBehindItsBack) {
  // Quick runs of creates, renames and removals, some by the disk services and some by the
  // host, on names that differ only in case: after each, every lookup gives what a fresh
  // listing gives, however little time passed since the last change. A small directory is
  // listed at its first lookups and indexed once looked up in often, a large one indexed at
  // once: every kind.
  std::string c = Dir("c");
  // Stays -1 until the directory is first seen to have an index, and then keeps that step number.
  int first_indexed_step = -1;
  Drives({"C=" + c});
  const std::vector<std::string> names = {"ab.dat", "AB.DAT", "Ab.dat", "aB.DAT", "ab.DAT"};
  // A fixed seed makes the run repeatable, so a step named in a failure can be reached again. The
  // result is taken from the upper bits, as the low bits of such a generator repeat after short
  // periods; the unsigned arithmetic wraps by definition.
  unsigned seed = 12345;
  auto next = [&seed](std::size_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::size_t>(seed >> 16) % n;
  };
  for (int step = 0; step < 800; ++step) {
    if (step == 400)
      for (int i = 0; i < 200; ++i) WriteHostFile(c + "/other" + std::to_string(i), "o");
    // Both names come from the same five, so a rename may go from a name to itself or start from a
    // name that does not exist.
    const std::string& a = names[next(names.size())];
    const std::string& b = names[next(names.size())];
    // Cases 0 to 2 change the directory through the host and the others through the disk services.
    // Failures are allowed and ignored, because only the agreement of the lookups with the listing
    // afterwards counts.
    switch (next(6)) {
      case 0: {
        WriteHostFile(c + "/" + a, "h");
        break;
      }
      case 1:
        unlink((c + "/" + a).c_str());
        break;
      case 2:
        std::rename((c + "/" + a).c_str(), (c + "/" + b).c_str());
        break;
      case 3: {
        pc::DiskFile f;
        if (pc::CreateFile("C:\\" + a, 1, &f) == pc::kDiskOk) pc::CloseFile(&f);
        break;
      }
      case 4:
        pc::EraseFile("C:\\" + a);
        break;
      default:
        pc::RenameFile("C:\\" + a, "C:\\" + b);
        break;
    }
    // Five lookups after every change, so a stale answer is caught at the step that caused it.
    // These lookups are also what makes the small directory one that is looked up in often.
    for (const std::string& q : names) {
      std::string host;
      ASSERT_EQ(pc::ResolveHostPath("C:\\" + q, &host), pc::kDiskOk);
      ASSERT_EQ(host, c + "/" + Uncached(c, q)) << "step " << step << ", " << q;
    }
    if (first_indexed_step < 0 && pc::disk_internal::IndexedNameSlots(c) > 0)
      first_indexed_step = step;
  }
  // A directory that is never indexed leaves -1, which this check rejects too. The next one wants
  // the index before step 400, when the 200 extra files make the directory large.
  EXPECT_GT(first_indexed_step, 0) << "a directory of five names was indexed at once";
  EXPECT_LT(first_indexed_step, 400) << "a directory looked up in often was never indexed";
  // Hundreds of names, every other one removed again: each of the rest is found in any case.
  for (int i = 0; i < 300; ++i) {
    pc::DiskFile f;
    ASSERT_EQ(pc::CreateFile("C:\\f" + std::to_string(i) + ".dat", 1, &f), pc::kDiskOk);
    pc::CloseFile(&f);
  }
  // Erased by their upper-case names, though created in lower case, so the removals go through the
  // case-blind lookup as well.
  for (int i = 0; i < 300; i += 2) pc::EraseFile("C:\\F" + std::to_string(i) + ".DAT");
  // For 7 the file remains and "F7.Dat" gives the host's "f7.dat". For 8 it is gone, so the name
  // comes back as it was asked for, "F8.Dat".
  for (int i = 0; i < 300; ++i) {
    std::string host;
    ASSERT_EQ(pc::ResolveHostPath("C:\\F" + std::to_string(i) + ".Dat", &host), pc::kDiskOk);
    EXPECT_EQ(host,
              c + (i % 2 == 0 ? "/F" : "/f") + std::to_string(i) + (i % 2 == 0 ? ".Dat" : ".dat"))
        << i;
  }
}

TEST_F(DiskTest, LookupsSeeADirectoryReplacedAndChangesWhileAForkedChildLooks) {
  std::string c = Dir("c");
  Dir("c/sub");
  WriteHostFile(c + "/sub/one.dat", "1");
  Drives({"C=" + c});
  std::string host;
  ASSERT_EQ(pc::ResolveHostPath("C:\\SUB\\ONE.DAT", &host), pc::kDiskOk);
  EXPECT_EQ(host, c + "/sub/one.dat");
  // Another directory in its place, under the same name.
  ASSERT_EQ(std::rename((c + "/sub").c_str(), (c + "/old").c_str()), 0);
  Dir("c/sub");
  WriteHostFile(c + "/sub/One.Dat", "2");
  ASSERT_EQ(pc::ResolveHostPath("C:\\SUB\\ONE.DAT", &host), pc::kDiskOk);
  EXPECT_EQ(host, c + "/sub/One.Dat");

  // A child forked without a new program looks in the same directory: what changed before it
  // looked is still seen by the parent afterwards.
  WriteHostFile(c + "/sub/TWO.DAT", "3");
  // The child runs on with a copy of the parent's state, including whatever the lookups have
  // remembered so far.
  pid_t pid = fork();
  if (pid == 0) {
    std::string child_host;
    bool ok = pc::ResolveHostPath("C:\\SUB\\two.dat", &child_host) == pc::kDiskOk &&
              child_host == c + "/sub/TWO.DAT";
    // The child reports by its exit status, since a test failure recorded in its own memory would
    // not reach the parent. It leaves with _exit so that the parent's exit handlers and unwritten
    // output are not run and flushed a second time.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // Waiting first makes sure the child has finished its lookup before the parent repeats it.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(pc::ResolveHostPath("C:\\SUB\\two.dat", &host), pc::kDiskOk);
  EXPECT_EQ(host, c + "/sub/TWO.DAT");
}

TEST_F(DiskTest, DotDotAtRootAndOutsideLinksStayInsideTheDrive) {
  std::string c = Dir("c");
  std::string outside = Dir("outside");
  WriteHostFile(outside + "/secret.txt", "secret");
  mkdir((c + "/sub").c_str(), 0755);
  WriteHostFile(c + "/sub/in.txt", "in");
  // Three links: a directory outside the drive, a file outside it, and a directory inside it. Only
  // the last may be followed.
  ASSERT_EQ(symlink(outside.c_str(), (c + "/out").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (c + "/leak.txt").c_str()), 0);
  ASSERT_EQ(symlink((c + "/sub").c_str(), (c + "/inner").c_str()), 0);
  Drives({"C=" + c});

  // '..' above the root stays at the root.
  ASSERT_THAT(pc::ChangeDir("C:\\..\\..\\.."), DiskIs(pc::kDiskOk));
  std::string text;
  ASSERT_THAT(pc::CurrentDir(0, &text), DiskIs(pc::kDiskOk));
  EXPECT_EQ(text, "C:\\");
  std::string host;
  // The surplus ".." parts are dropped, which leaves \outside\secret.txt below the root of C:, and
  // the drive has no directory of that name.
  ASSERT_THAT(pc::ResolveHostPath("..\\..\\outside\\secret.txt", &host), DiskIs(pc::kPathNotFound));
  // This reduces to C:\in.txt. No such file exists, yet the path resolves, because its directory
  // does and the last name may be new.
  ASSERT_THAT(pc::ResolveHostPath("C:\\sub\\..\\..\\in.txt", &host), DiskIs(pc::kDiskOk));
  EXPECT_EQ(host, c + "/in.txt");

  // Links that lead outside are absent, and cannot be written through.
  pc::DiskFile f;
  // The error depends on where the link stands in the path: as a directory on the way it is a
  // missing path, as the last name a missing file.
  EXPECT_THAT(pc::OpenFileReadOnly("C:\\OUT\\SECRET.TXT", 1, &f), DiskIs(pc::kPathNotFound));
  EXPECT_THAT(pc::OpenFileReadOnly("C:\\LEAK.TXT", 1, &f), DiskIs(pc::kFileNotFound));
  // Creating is refused instead of reported as missing. The file outside is read back below to
  // show that it was not emptied or written through the link.
  EXPECT_THAT(pc::CreateFile("C:\\leak.txt", 1, &f), DiskIs(pc::kAccessDenied));
  EXPECT_EQ(testing_support::ReadFile(outside + "/secret.txt"), "secret");
  EXPECT_THAT(pc::ChangeDir("C:\\OUT"), DiskIs(pc::kPathNotFound));
  pc::SearchRec rec;
  // The links must not show in a search either, even one that asks for every attribute.
  EXPECT_NE(pc::FindFirst("C:\\LEAK.TXT", pc::kAttrAny, &rec), pc::kDiskOk);
  EXPECT_NE(pc::FindFirst("C:\\OUT", pc::kAttrAny, &rec), pc::kDiskOk);
  // A link inside the drive works.
  ASSERT_THAT(pc::OpenFileReadOnly("C:\\INNER\\IN.TXT", 1, &f), DiskIs(pc::kDiskOk));
  pc::CloseFile(&f);
}

TEST_F(DiskTest, ChangeDirDriveFormsAndCurrentDirText) {
  std::string c = Dir("c");
  std::string d = Dir("d");
  mkdir((c + "/Dist").c_str(), 0755);
  mkdir((d + "/work").c_str(), 0755);
  Drives({"C=" + c, "D=" + d});
  std::string text;
  ASSERT_THAT(pc::ChangeDir("C:\\dist"), DiskIs(pc::kDiskOk));
  ASSERT_EQ(pc::ChangeDir("D:\\WORK"), pc::kDiskOk);  // also makes D: current
  ASSERT_THAT(pc::CurrentDir(0, &text), DiskIs(pc::kDiskOk));
  EXPECT_EQ(text, "D:\\WORK");
  ASSERT_EQ(pc::ChangeDir("C:"), pc::kDiskOk);  // only selects C:, keeping its directory
  ASSERT_THAT(pc::CurrentDir(0, &text), DiskIs(pc::kDiskOk));
  // The text is in upper case although the host directory is spelled "Dist".
  EXPECT_EQ(text, "C:\\DIST");
  // Drive numbers start at 1 for A:, so 4 is D:, while 0 means the current drive. D: keeps its own
  // directory although C: is current now.
  ASSERT_THAT(pc::CurrentDir(4, &text), DiskIs(pc::kDiskOk));
  EXPECT_EQ(text, "D:\\WORK");
  EXPECT_THAT(pc::ChangeDir("Q:"), DiskIs(pc::kInvalidDrive));
  EXPECT_THAT(pc::ChangeDir("C:\\NOPE"), DiskIs(pc::kPathNotFound));
  EXPECT_EQ(pc::MakeDir("C:\\A\\B"), pc::kPathNotFound);  // one level only
  EXPECT_THAT(pc::MakeDir("C:\\DIST"), DiskIs(pc::kAccessDenied));
  ASSERT_EQ(pc::MakeDir("NEW"), pc::kDiskOk);  // relative to C:\DIST
  struct stat st {};
  // The new directory lies under the host's own spelling, "Dist", and not under a second directory
  // named "DIST".
  EXPECT_EQ(stat((c + "/Dist/NEW").c_str(), &st), 0);
}

TEST_F(DiskTest, TheEquipmentListCountsTheFloppyDrivesOfThePc) {
  std::string dir = Dir("dir");
  std::string disk = Dir("disk");
  struct Case {
    std::vector<std::string> drives;
    int floppies;
  };
  // A lone B: floppy still counts as two drives, as in the last row, because the count runs up to
  // the highest floppy letter.
  const Case cases[] = {
      {{"C=" + dir}, 0},
      {{"A=" + disk + ":360K"}, 1},
      {{"A=" + disk + ":360K", "B=" + disk + ":1.2M"}, 2},
      {{"A=" + dir, "B=" + disk + ":360K"}, 2},  // B: a floppy drive: the PC has A: and B:
      {{"B=" + disk + ":360K", "C=" + dir}, 2},
  };
  for (const Case& c : cases) {
    Drives(c.drives);
    std::uint16_t word = pc::EquipmentListWord();
    // Bit 0 says whether there are floppy drives at all, and bits 6 and 7 hold their number less
    // one. 0x41 gives ((0x41 >> 6) & 3) + 1 = 2; with bit 0 clear the upper bits are not used.
    int floppies = (word & 1) == 0 ? 0 : ((word >> 6) & 3) + 1;
    EXPECT_EQ(floppies, c.floppies) << c.drives.back();
  }
}

TEST_F(DiskTest, FloppyClustersRootEntriesAndTheFullDiskShortWrite) {
  std::string disk = Dir("disk1");
  WriteHostFile(disk + "/one.txt", "x");  // one byte: one whole cluster
  mkdir((disk + "/sub").c_str(), 0755);   // a directory: one cluster
  Drives({"A=" + disk + ":360K"}, "A:\\");
  // 362,496 bytes are 354 clusters of 1,024. The one-byte file and the directory take one each,
  // which leaves 360,448.
  EXPECT_EQ(pc::DiskSize(), 362496);
  EXPECT_EQ(pc::DiskFree(), 362496 - 2 * 1024);
  EXPECT_EQ(pc::EquipmentListWord() & 0xC1, 0x01);  // one floppy drive

  // A write larger than the free space writes what fits; then the disk is full.
  std::vector<std::uint8_t> block(400000, 0x5A);
  pc::DiskFile f;
  ASSERT_THAT(pc::CreateFile("A:\\BIG.DAT", 1, &f), DiskIs(pc::kDiskOk));
  std::uint32_t written = 0;
  // With a record size of 1 the count is in bytes: 362,000 are asked for and 360,448 fit. The
  // short write reports both the fault and the number that arrived.
  EXPECT_THAT(pc::WriteRecords(f, block.data(), 362000, &written), DiskIs(pc::kWriteFault));
  EXPECT_EQ(written, 362496u - 2048u);
  EXPECT_THAT(pc::WriteRecords(f, block.data(), 1, &written), DiskIs(pc::kWriteFault));
  EXPECT_EQ(written, 0u);
  EXPECT_THAT(pc::CloseFile(&f), DiskIs(pc::kDiskOk));
  struct stat st {};
  ASSERT_EQ(stat((disk + "/BIG.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 362496 - 2048);
  EXPECT_EQ(pc::DiskFree(), 0);
}

TEST_F(DiskTest, FloppyWriteUsesTheSlackOfItsLastCluster) {
  std::string disk = Dir("disk1");
  Drives({"B=" + disk + ":1.44M"}, "B:\\");
  // Larger than any single write below, so no write reads past the end of the block.
  std::vector<std::uint8_t> block(1457664 + 10, 1);
  pc::DiskFile f;
  ASSERT_THAT(pc::CreateFile("B:\\A.DAT", 1, &f), DiskIs(pc::kDiskOk));
  // 513 bytes take two 512-byte clusters.
  ASSERT_THAT(pc::WriteRecords(f, block.data(), 513, nullptr), DiskIs(pc::kDiskOk));
  pc::CloseFile(&f);
  EXPECT_EQ(pc::DiskFree(), 1457664 - 1024);
  ASSERT_THAT(pc::CreateFile("B:\\B.DAT", 1, &f), DiskIs(pc::kDiskOk));
  std::uint32_t written = 0;
  // A.DAT holds two clusters, 1,024 bytes, so a request for the whole disk's size comes up short
  // by just that much.
  EXPECT_THAT(pc::WriteRecords(f, block.data(), 1457664, &written), DiskIs(pc::kWriteFault));
  EXPECT_EQ(written, 1457664u - 1024u);
  pc::CloseFile(&f);
  // A.DAT still grows into the rest of its second cluster, and not one byte further.
  ASSERT_THAT(pc::OpenFile("B:\\A.DAT", 1, &f), DiskIs(pc::kDiskOk));
  ASSERT_THAT(pc::Seek(f, 513), DiskIs(pc::kDiskOk));
  // The disk has no free cluster left, but A.DAT ends at byte 513 of its 1,024, so 511 of the 600
  // bytes still fit.
  EXPECT_THAT(pc::WriteRecords(f, block.data(), 600, &written), DiskIs(pc::kWriteFault));
  EXPECT_EQ(written, 511u);
  pc::CloseFile(&f);
}

TEST_F(DiskTest, FloppyRootDirectoryHoldsItsEntryCount) {
  std::string disk = Dir("disk1");
  // The files are empty, so it is the 112 root entries that run out and not the space for data.
  for (int i = 0; i < 112; ++i) WriteHostFile(disk + "/F" + std::to_string(i), "");
  Drives({"A=" + disk + ":720K"}, "A:\\");
  pc::DiskFile f;
  EXPECT_THAT(pc::CreateFile("A:\\ONEMORE", 1, &f), DiskIs(pc::kAccessDenied));
  EXPECT_THAT(pc::MakeDir("A:\\DIR"), DiskIs(pc::kAccessDenied));
  ASSERT_EQ(pc::CreateFile("A:\\F1", 1, &f), pc::kDiskOk);  // replacing takes no new entry
  pc::CloseFile(&f);
}

TEST_F(DiskTest, DiskChangesAndTheEmptyDrive) {
  std::string one = Dir("one");
  std::string two = Dir("two");
  WriteHostFile(two + "/MEAL.DAT", "m");
  // The drive gets a list of three disks, of which "-" is an empty slot, with one format given
  // after the last. The first disk is in the drive at the start and holds no files.
  Drives({"A=" + one + ",-," + two + ":360K", "C=" + Dir("c")}, "A:\\");
  pc::SearchRec rec;
  EXPECT_NE(pc::FindFirst("A:\\MEAL.DAT", pc::kAttrAny, &rec), pc::kDiskOk);
  EXPECT_EQ(pc::InsertNextDisk(), "A: disk 2 of 3 (empty slot)");
  // With no disk in the drive both sizes are -1, which keeps this state apart from a full disk,
  // whose free space is 0.
  EXPECT_EQ(pc::DiskFree(), -1);
  EXPECT_EQ(pc::DiskSize(), -1);
  EXPECT_THAT(pc::FindFirst("A:\\MEAL.DAT", pc::kAttrAny, &rec), DiskIs(pc::kDriveNotReady));
  EXPECT_THAT(pc::ChangeDir("C:"), DiskIs(pc::kDiskOk));
  EXPECT_EQ(pc::ChangeDir("A:"), pc::kDiskOk);  // selecting the drive needs no disk
  std::string error;
  // The drive letter is taken in either case and the disks count from 1, so 3 is the one that
  // holds MEAL.DAT.
  ASSERT_TRUE(pc::InsertDisk('a', 3, &error)) << error;
  EXPECT_THAT(pc::FindFirst("A:\\MEAL.DAT", pc::kAttrAny, &rec), DiskIs(pc::kDiskOk));
  // Two refusals: a disk number past the end of the list, and a drive that is a plain directory
  // with no disks to change.
  EXPECT_FALSE(pc::InsertDisk('A', 4, &error));
  EXPECT_FALSE(pc::InsertDisk('C', 1, &error));
}

TEST_F(DiskTest, TheDiskKeyChangesTheDriveThatHasDisksToChange) {
  Drives({"A=" + Dir("dist") + ":1.44M", "B=" + Dir("b1") + "," + Dir("b2") + ":360K"}, "A:\\");
  // A: is the current drive but has only one disk, so the key goes to B:. The second press wraps
  // round from disk 2 to disk 1.
  EXPECT_EQ(pc::InsertNextDisk(), "B: disk 2 of 2");
  EXPECT_EQ(pc::InsertNextDisk(), "B: disk 1 of 2");
  Drives({"A=" + Dir("dist") + ":1.44M"}, "A:\\");
  // When no drive has a second disk, the key still reports the one disk of A:.
  EXPECT_EQ(pc::InsertNextDisk(), "A: disk 1 of 1");
}

TEST_F(DiskTest, FreeBudgetFollowsWhatTheDirectoryHolds) {
  std::string c = Dir("c");
  WriteHostFile(c + "/old.dat", std::string(1000, 'o'));
  Drives({"C=" + c + ":free=5000"}, "C:\\");
  // The budget is what is free at the start, on top of the 1,000 bytes already there, so the size
  // is 6,000.
  EXPECT_EQ(pc::DiskFree(), 5000);
  EXPECT_EQ(pc::DiskSize(), 6000);
  std::vector<std::uint8_t> block(6000, 7);
  pc::DiskFile f;
  ASSERT_THAT(pc::CreateFile("NEW.DAT", 1, &f), DiskIs(pc::kDiskOk));
  ASSERT_THAT(pc::WriteRecords(f, block.data(), 3000, nullptr), DiskIs(pc::kDiskOk));
  EXPECT_EQ(pc::DiskFree(), 2000);  // buffered bytes count too
  pc::CloseFile(&f);
  WriteHostFile(c + "/host.dat", std::string(500, 'h'));  // written by someone else
  // Changes made by the host count as well: 2,000 less the 500 new bytes is 1,500, and removing
  // old.dat gives 1,000 back, which makes 2,500.
  EXPECT_EQ(pc::DiskFree(), 1500);
  unlink((c + "/old.dat").c_str());
  EXPECT_EQ(pc::DiskFree(), 2500);
  ASSERT_THAT(pc::OpenFile("NEW.DAT", 1, &f), DiskIs(pc::kDiskOk));
  ASSERT_THAT(pc::Seek(f, 3000), DiskIs(pc::kDiskOk));
  std::uint32_t written = 0;
  // Written at the end of the file's 3,000 bytes, so all of it is growth: 2,500 of the 3,000 bytes
  // fit and use up the budget.
  EXPECT_THAT(pc::WriteRecords(f, block.data(), 3000, &written), DiskIs(pc::kWriteFault));
  EXPECT_EQ(written, 2500u);
  pc::CloseFile(&f);
  EXPECT_EQ(pc::DiskFree(), 0);
  // Records: only whole ones are written.
  unlink((c + "/host.dat").c_str());  // 500 bytes back
  ASSERT_THAT(pc::CreateFile("REC.DAT", 116, &f), DiskIs(pc::kDiskOk));
  // With 500 bytes free, four records of 116 take 464; a fifth would need 580, so it is left out
  // entirely and no part of it is written.
  EXPECT_THAT(pc::WriteRecords(f, block.data(), 5, &written), DiskIs(pc::kWriteFault));
  EXPECT_EQ(written, 4u);
  pc::CloseFile(&f);
}

TEST_F(DiskTest, CountsAreCappedBelowTwoGigabytes) {
  std::string c = Dir("c");
  Drives({"C=" + c + ":free=3000000000", "D=" + Dir("d")}, "C:\\");
  // The budget of 3,000,000,000 does not fit a signed 32-bit count, so both figures stop at its
  // largest value, 2 to the power 31 less 1.
  EXPECT_EQ(pc::DiskFree(), 2147483647);
  EXPECT_EQ(pc::DiskSize(), 2147483647);
  ASSERT_THAT(pc::ChangeDir("D:"), DiskIs(pc::kDiskOk));
  EXPECT_GE(pc::DiskFree(), 0);  // the host's, whatever its size
  EXPECT_GE(pc::DiskSize(), pc::DiskFree());
}

TEST_F(DiskTest, BadDriveOptionsAreRefused) {
  std::string c = Dir("c");
  // Each inner list is the set of options for one call, so the row with C: given twice fails on
  // the pair and not on either option alone.
  const std::vector<std::vector<std::string>> bad = {
      {"C=" + c + ":2.88M"},         // unknown format
      {"1=" + c},                    // not a letter
      {"C=" + c, "c=" + c},          // given twice
      {"C=" + base_ + "/missing"},   // no such directory
      {"A=" + c + ",missing:360K"},  // one disk missing
      {"C=" + c + ":free=lots"},
      {"C"},
  };
  for (const auto& options : bad) {
    std::string error;
    EXPECT_FALSE(pc::ConfigureDrives(options, "", &error)) << options[0];
    EXPECT_FALSE(error.empty());
    // The message must be a single line, as well as not empty.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  std::string error;
  // Good options do not help when the start directory does not exist.
  EXPECT_FALSE(pc::ConfigureDrives({"C=" + c}, "C:\\NOWHERE", &error));
}

TEST_F(DiskTest, PackedDatesRoundTripInTwoSecondStepsUnderDaylightSaving) {
  const char* old_tz = std::getenv("TZ");
  // The text is copied before setenv is called, since that may change or replace the storage the
  // pointer refers to. The pointer itself is used later only to tell whether the variable was set.
  std::string saved = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Builds the packed form on its own, so that the services are checked against a second
  // calculation. The date is in the upper 16 bits, with years from 1980, and the time in the lower
  // 16, with seconds halved. 15 January 1995, 12:30:58 gives date 0x1E2F and time 0x63DD. The
  // seven year bits end at 127, which is 2107.
  auto pack = [](int y, int mo, int d, int h, int mi, int s) {
    return static_cast<std::uint32_t>((((y - 1980) << 9) | (mo << 5) | d) << 16) |
           static_cast<std::uint32_t>((h << 11) | (mi << 5) | (s / 2));
  };
  const std::uint32_t cases[] = {
      pack(1980, 1, 1, 0, 0, 0),      pack(1995, 1, 15, 12, 30, 58),  // winter time
      pack(2023, 7, 1, 23, 59, 58),   pack(2024, 3, 31, 3, 0, 0),     // summer, after the change
      pack(2107, 12, 31, 23, 59, 58),
  };
  for (std::uint32_t packed : cases) {
    std::int64_t seconds = 0;
    ASSERT_TRUE(pc::UnpackDosTime(packed, &seconds)) << std::hex << packed;
    EXPECT_EQ(pc::PackDosTime(seconds), packed) << std::hex << packed;
    EXPECT_EQ(pc::PackDosTime(seconds + 1), packed) << "odd seconds round down";
  }
  // Summer time is an hour ahead of winter time: 12:00 local in July is 10:00 UTC.
  std::int64_t july_noon = 0;
  ASSERT_TRUE(pc::UnpackDosTime(pack(2023, 7, 1, 12, 0, 0), &july_noon));
  EXPECT_EQ(july_noon % 86400, 10 * 3600);
  EXPECT_EQ(pc::PackDosTime(0), pack(1980, 1, 1, 0, 0, 0));                  // clamped up
  EXPECT_EQ(pc::PackDosTime(5000000000LL), pack(2107, 12, 31, 23, 59, 58));  // clamped down
  std::int64_t ignored = 0;
  // Month 0 is no date, so unpacking must fail instead of giving some nearby day.
  EXPECT_FALSE(pc::UnpackDosTime(pack(1990, 0, 1, 0, 0, 0), &ignored));

  // Set on one open file, kept through the close, read from another.
  std::string c = Dir("c");
  Drives({"C=" + c}, "C:\\");
  pc::DiskFile f;
  ASSERT_THAT(pc::CreateFile("DATED.TXT", 1, &f), DiskIs(pc::kDiskOk));
  ASSERT_THAT(pc::SetFileTime(f, cases[3]), DiskIs(pc::kDiskOk));
  // Writing to a host file gives it a new modification time, so the time set before the write has
  // to be the one that is there after the close.
  ASSERT_EQ(pc::WriteRecords(f, "abc", 3, nullptr), pc::kDiskOk);  // after the set
  ASSERT_THAT(pc::CloseFile(&f), DiskIs(pc::kDiskOk));
  ASSERT_THAT(pc::OpenFileReadOnly("dated.txt", 1, &f), DiskIs(pc::kDiskOk));
  std::uint32_t got = 0;
  ASSERT_THAT(pc::GetFileTime(f, &got), DiskIs(pc::kDiskOk));
  EXPECT_EQ(got, cases[3]);
  pc::CloseFile(&f);

  // Puts the variable back as it was, unset if it was unset, and tzset makes the C library take it
  // up for tests that run later in the same process.
  if (old_tz != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(DiskTest, FindFirstWithWildcardsAttributesAndDirectories) {
  std::string c = Dir("c");
  WriteHostFile(c + "/MEAL.DAT", "");
  WriteHostFile(c + "/meal.res", "");
  WriteHostFile(c + "/README", "");
  WriteHostFile(c + "/.hidden", "");
  WriteHostFile(c + "/ro.txt", "");
  chmod((c + "/ro.txt").c_str(), 0444);
  mkdir((c + "/DIET").c_str(), 0755);
  Drives({"C=" + c}, "C:\\");
  // Joins the names found, with spaces between them, in the order the search gives them. Any
  // result other than kDiskOk ends the loop, so a failed search and an exhausted one both give
  // just the names collected up to then.
  auto all = [](const std::string& pattern, std::uint8_t mask) {
    std::string names;
    pc::SearchRec rec;
    for (pc::DiskResult r = pc::FindFirst(pattern, mask, &rec); r == pc::kDiskOk;
         r = pc::FindNext(&rec))
      names += (names.empty() ? "" : " ") + rec.name;
    return names;
  };
  // Without attributes in the mask the hidden file and the directory are left out, but the
  // read-only file is still found. The names come in byte order, upper case before lower case.
  EXPECT_EQ(all("*.*", 0), "MEAL.DAT README meal.res ro.txt");
  EXPECT_EQ(all("*.*", pc::kAttrAny), ".hidden DIET MEAL.DAT README meal.res ro.txt");
  EXPECT_EQ(all("C:\\MEAL.*", 0), "MEAL.DAT meal.res");
  EXPECT_EQ(all("M?AL.D*", 0), "MEAL.DAT");
  // A pattern that ends in a dot asks for names without an extension.
  EXPECT_EQ(all("*.", 0), "README");
  EXPECT_EQ(all("README.??", 0), "README");  // '?' also matches the end of a part
  EXPECT_EQ(all("diet", 0), "");             // directories only with the attribute
  EXPECT_EQ(all("diet", pc::kAttrDirectory), "DIET");
  EXPECT_EQ(all("C:\\NOWHERE\\*.*", pc::kAttrAny), "");
  pc::SearchRec rec;
  ASSERT_THAT(pc::FindFirst("RO.TXT", pc::kAttrAny, &rec), DiskIs(pc::kDiskOk));
  // A host file without write permission shows as read-only, in addition to the archive attribute.
  EXPECT_EQ(rec.attr, pc::kAttrArchive | pc::kAttrReadOnly);
  ASSERT_THAT(pc::FindFirst("DIET", pc::kAttrAny, &rec), DiskIs(pc::kDiskOk));
  EXPECT_EQ(rec.attr, pc::kAttrDirectory);
  // The root has no entry with a name of its own, so there is nothing for the search to find.
  EXPECT_THAT(pc::FindFirst("C:\\", pc::kAttrAny, &rec), DiskIs(pc::kNoMoreFiles));
  // A file added on the host is seen at once.
  WriteHostFile(c + "/LATE.DAT", "");
  EXPECT_EQ(all("*.DAT", 0), "LATE.DAT MEAL.DAT");
}

TEST_F(DiskTest, SplitPathTable) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  // The directory part keeps its final separator or colon, and only the last dot of the name
  // starts the extension. A dot in a directory name does not count, as in the last row. The three
  // parts joined give the path again.
  const Case cases[] = {
      {"C:\\DIET\\MEAL.DAT", "C:\\DIET\\", "MEAL", ".DAT"},
      {"A:README", "A:", "README", ""},
      {"X.TAR.GZ", "", "X.TAR", ".GZ"},
      {"C:\\DIR.X\\", "C:\\DIR.X\\", "", ""},
  };
  for (const Case& k : cases) {
    std::string dir, name, ext;
    pc::SplitPath(k.path, &dir, &name, &ext);
    EXPECT_EQ(dir, k.dir) << k.path;
    EXPECT_EQ(name, k.name) << k.path;
    EXPECT_EQ(ext, k.ext) << k.path;
  }
}

TEST_F(DiskTest, ReadOnlyFileFailsTheReadWriteOpen) {
  std::string c = Dir("c");
  WriteHostFile(c + "/MEAL.DAT", std::string(116, 'r'));
  chmod((c + "/MEAL.DAT").c_str(), 0444);
  Drives({"C=" + c}, "C:\\");
  pc::DiskFile f;
  EXPECT_THAT(pc::OpenFile("Meal.DAT", 116, &f), DiskIs(pc::kAccessDenied));
  EXPECT_THAT(pc::CreateFile("MEAL.DAT", 116, &f), DiskIs(pc::kAccessDenied));
  // On the host, removing a file depends on the permissions of its directory, so this refusal has
  // to come from the disk services.
  EXPECT_THAT(pc::EraseFile("MEAL.DAT"), DiskIs(pc::kAccessDenied));
  ASSERT_THAT(pc::OpenFileReadOnly("Meal.DAT", 116, &f), DiskIs(pc::kDiskOk));
  // A file opened for reading refuses writes in its own right.
  EXPECT_THAT(pc::WriteRecords(f, "x", 1, nullptr), DiskIs(pc::kAccessDenied));
  pc::CloseFile(&f);
  // A missing file and a missing directory give different errors, which callers can tell apart.
  EXPECT_THAT(pc::OpenFile("NONE.DAT", 116, &f), DiskIs(pc::kFileNotFound));
  EXPECT_THAT(pc::OpenFile("NODIR\\NONE.DAT", 116, &f), DiskIs(pc::kPathNotFound));
}

TEST_F(DiskTest, ProgramFilesAreCreatedExecutable) {
  std::string c = Dir("c");
  Drives({"C=" + c}, "C:\\");
  // Both program extensions are covered, one in upper and one in lower case, with an ordinary file
  // to show that the permission is not given to everything.
  for (const char* name : {"SETUP.EXE", "tool.com", "DATA.TXT"}) {
    pc::DiskFile f;
    ASSERT_THAT(pc::CreateFile(name, 1, &f), DiskIs(pc::kDiskOk));
    pc::CloseFile(&f);
  }
  EXPECT_EQ(access((c + "/SETUP.EXE").c_str(), X_OK), 0);
  EXPECT_EQ(access((c + "/tool.com").c_str(), X_OK), 0);
  EXPECT_NE(access((c + "/DATA.TXT").c_str(), X_OK), 0);
}

TEST_F(DiskTest, RecordsReadAcrossTheBufferBoundaryAndAppend) {
  std::string c = Dir("c");
  constexpr int kRecords = 1000;  // 116,000 bytes: beyond one 64 KiB buffer
  std::string data;
  for (int i = 0; i < kRecords; ++i) {
    // The fill byte repeats every 251 records, so records 0 and 251 would look alike. The record
    // number in bytes 103 and 104 makes each of them different.
    std::string record(116, static_cast<char>(i % 251));
    record[103] = static_cast<char>(i & 0xFF);
    record[104] = static_cast<char>(i >> 8);
    data += record;
  }
  WriteHostFile(c + "/MEAL.DAT", data + "short");  // a last record shorter than 116 bytes
  Drives({"C=" + c}, "C:\\");
  pc::DiskFile f;
  ASSERT_THAT(pc::OpenFile("MEAL.DAT", 116, &f), DiskIs(pc::kDiskOk));
  std::int32_t size = 0;
  ASSERT_THAT(pc::FileSize(f, &size), DiskIs(pc::kDiskOk));
  // The size counts whole records only: the 5 bytes of the tail after the 116,000 do not add one.
  EXPECT_EQ(size, kRecords);
  std::uint8_t record[116];
  for (int i = 0; i < kRecords; ++i) {
    // Set to the opposite of what is expected, so a call that leaves it alone fails the test.
    bool end = true;
    ASSERT_THAT(pc::AtEndOfFile(f, &end), DiskIs(pc::kDiskOk));
    ASSERT_FALSE(end) << i;
    ASSERT_THAT(pc::ReadRecords(f, record, 1, nullptr), DiskIs(pc::kDiskOk)) << i;
    ASSERT_EQ(std::memcmp(record, data.data() + i * 116, 116), 0) << "record " << i;
  }
  bool end = false;
  ASSERT_THAT(pc::AtEndOfFile(f, &end), DiskIs(pc::kDiskOk));
  // The end is reported although 5 bytes remain, since they do not make up a record.
  EXPECT_TRUE(end);
  // Without a place for the count, a short read is an error. With one, as below, the same read
  // succeeds and reports 0 records; `got` starts at 9 to show that it is written.
  EXPECT_THAT(pc::ReadRecords(f, record, 1, nullptr), DiskIs(pc::kReadFault));
  std::uint32_t got = 9;
  EXPECT_THAT(pc::ReadRecords(f, record, 1, &got), DiskIs(pc::kDiskOk));
  EXPECT_EQ(got, 0u);
  // The record that straddles 65,536 bytes, by seek.
  ASSERT_THAT(pc::Seek(f, 564), DiskIs(pc::kDiskOk));
  ASSERT_THAT(pc::ReadRecords(f, record, 1, nullptr), DiskIs(pc::kDiskOk));
  EXPECT_EQ(std::memcmp(record, data.data() + 564 * 116, 116), 0);
  std::int32_t pos = 0;
  ASSERT_THAT(pc::FilePos(f, &pos), DiskIs(pc::kDiskOk));
  EXPECT_EQ(pos, 565);
  // Overwrite the short tail: append at the record count, then read back in the same open.
  ASSERT_THAT(pc::Seek(f, size), DiskIs(pc::kDiskOk));
  std::uint8_t fresh[116];
  std::memset(fresh, 0xEE, sizeof fresh);
  // Record 1,000 starts at byte 116,000, just where the tail does, so its 116 bytes cover the 5
  // old ones and extend the file.
  ASSERT_THAT(pc::WriteRecords(f, fresh, 1, nullptr), DiskIs(pc::kDiskOk));
  ASSERT_THAT(pc::Seek(f, size), DiskIs(pc::kDiskOk));
  ASSERT_THAT(pc::ReadRecords(f, record, 1, nullptr), DiskIs(pc::kDiskOk));
  EXPECT_EQ(std::memcmp(record, fresh, 116), 0);
  // The file now has 1,001 records, so size + 2 lies past its end.
  EXPECT_THAT(pc::Seek(f, size + 2), DiskIs(pc::kSeekFault));
  ASSERT_THAT(pc::CloseFile(&f), DiskIs(pc::kDiskOk));
  EXPECT_EQ(testing_support::ReadFile(c + "/MEAL.DAT"), data + std::string(116, '\xEE'));
  // Closing marks the variable as no longer open, so a second close is reported.
  EXPECT_THAT(pc::CloseFile(&f), DiskIs(pc::kFileNotOpen));
}

TEST_F(DiskTest, BlockReadsCountWhatWasThere) {
  std::string c = Dir("c");
  WriteHostFile(c + "/SRC.BIN", std::string(65535, 'b'));
  Drives({"C=" + c}, "C:\\");
  pc::DiskFile f;
  ASSERT_THAT(pc::OpenFileReadOnly("SRC.BIN", 1, &f), DiskIs(pc::kDiskOk));
  // The file is one byte longer than the buffer, so the second read finds a single byte. Because a
  // count is asked for, that is a normal result and not a fault.
  std::vector<std::uint8_t> buffer(65534);
  std::uint32_t got = 0;
  ASSERT_THAT(pc::ReadRecords(f, buffer.data(), 65534, &got), DiskIs(pc::kDiskOk));
  EXPECT_EQ(got, 65534u);
  ASSERT_THAT(pc::ReadRecords(f, buffer.data(), 65534, &got), DiskIs(pc::kDiskOk));
  EXPECT_EQ(got, 1u);
  pc::CloseFile(&f);
}

TEST_F(DiskTest, CopyBytesCopiesWholeFilesAndStopsAtAFullDisk) {
  std::string c = Dir("c");
  std::string a = Dir("a");
  std::string content(200000, '\0');
  // Multiplying by 7 runs through all 256 byte values before repeating, so bytes lost or shifted
  // within a block show up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  WriteHostFile(c + "/SRC.BIN", content);
  Drives({"C=" + c, "A=" + a + ":360K"}, "C:\\");
  // The length is not a multiple of 2,046: 97 full buffers make 198,462 bytes and the last pass
  // moves the remaining 1,538.
  std::vector<std::uint8_t> buffer(2046);
  struct Case {
    const char* target;
    std::int64_t expected;  // bytes that arrive
    pc::DiskResult result;
  };
  // The hard disk takes the whole file; the floppy, already holding 200,000 bytes, what fits.
  for (Case k : {Case{"C:\\DST.BIN", 200000, pc::kDiskOk}, Case{"A:\\ONE.BIN", 200000, pc::kDiskOk},
                 Case{"A:\\TWO.BIN", 362496 - 200704, pc::kWriteFault}}) {
    pc::DiskFile in;
    pc::DiskFile out;
    ASSERT_THAT(pc::OpenFileReadOnly("C:\\SRC.BIN", 1, &in), DiskIs(pc::kDiskOk));
    ASSERT_THAT(pc::CreateFile(k.target, 1, &out), DiskIs(pc::kDiskOk));
    std::int64_t moved = -1;
    EXPECT_EQ(pc::CopyBytes(in, out, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                            200000, &moved),
              k.result)
        << k.target;
    // On the floppy ONE.BIN takes 196 clusters of 1,024, or 200,704 bytes, so TWO.BIN gets the
    // 161,792 that are left before the write fault.
    EXPECT_EQ(moved, k.expected) << k.target;
    std::int32_t pos = 0;
    pc::FilePos(out, &pos);
    // The record size is 1, so the position in the target is the number of bytes that arrived
    // there, also after the short copy.
    EXPECT_EQ(pos, k.expected) << k.target;
    pc::CloseFile(&in);
    pc::CloseFile(&out);
    std::string host;
    ASSERT_THAT(pc::ResolveHostPath(k.target, &host), DiskIs(pc::kDiskOk));
    // Read only after both files are closed, when no bytes are waiting in a buffer.
    EXPECT_EQ(testing_support::ReadFile(host),
              content.substr(0, static_cast<std::size_t>(k.expected)))
        << k.target;
  }
}

TEST_F(DiskTest, RenameReplacesInOneStepOnTheSameDrive) {
  std::string c = Dir("c");
  mkdir((c + "/SUB").c_str(), 0755);
  WriteHostFile(c + "/MEAL.RES", std::string(900, 'o'));
  WriteHostFile(c + "/SUB/ro.txt", "ro");
  chmod((c + "/SUB/ro.txt").c_str(), 0444);
  Drives({"C=" + c + ":free=2000", "D=" + Dir("d")}, "C:\\");
  pc::DiskFile f;
  ASSERT_THAT(pc::CreateFile("Meal.$$$", 3, &f), DiskIs(pc::kDiskOk));
  // The record size is 3, so two records are the 6 bytes of the text.
  ASSERT_THAT(pc::WriteRecords(f, "abcdef", 2, nullptr), DiskIs(pc::kDiskOk));
  // Buffered bytes and the replaced file: both count until the rename.
  EXPECT_EQ(pc::DiskFree(), 2000 - 6);
  // The file is still open with its bytes just written, and they must end up under the new name.
  EXPECT_THAT(pc::RenameFile("meal.$$$", "Meal.Res"), DiskIs(pc::kDiskOk));
  pc::CloseFile(&f);
  EXPECT_EQ(testing_support::ReadFile(c + "/MEAL.RES"),
            "abcdef");  // the existing host name is kept
  EXPECT_NE(access((c + "/Meal.$$$").c_str(), F_OK), 0);
  // The replaced file gives its 900 bytes back to the budget, while the 6 new ones stay in use:
  // 2,894 are free.
  EXPECT_EQ(pc::DiskFree(), 2000 + 900 - 6);

  struct Case {
    const char* from;
    const char* to;
    pc::DiskResult result;
  };
  const Case cases[] = {
      {"NONE.RES", "X.RES", pc::kFileNotFound},
      {"NODIR\\A.RES", "X.RES", pc::kPathNotFound},
      {"MEAL.RES", "D:\\MEAL.RES", pc::kNotSameDevice},
      {"MEAL.RES", "SUB", pc::kAccessDenied},          // a directory is not replaced
      {"MEAL.RES", "SUB\\RO.TXT", pc::kAccessDenied},  // nor a read-only file
      {"SUB", "OTHER", pc::kAccessDenied},             // directories are not renamed
      {"MEAL.RES", "NODIR\\X.RES", pc::kPathNotFound},
  };
  for (const Case& k : cases)
    EXPECT_EQ(pc::RenameFile(k.from, k.to), k.result) << k.from << " " << k.to;
  // None of the refused renames may have touched the source or the read-only target.
  EXPECT_EQ(testing_support::ReadFile(c + "/MEAL.RES"), "abcdef");
  EXPECT_EQ(testing_support::ReadFile(c + "/SUB/ro.txt"), "ro");
  // Into a subdirectory, under a new name, and a name onto itself.
  EXPECT_THAT(pc::RenameFile("C:\\MEAL.RES", "SUB\\new.res"), DiskIs(pc::kDiskOk));
  EXPECT_EQ(testing_support::ReadFile(c + "/SUB/new.res"), "abcdef");
  // Both spellings mean the same file, so this succeeds without removing it, and the host name
  // stays "new.res".
  EXPECT_THAT(pc::RenameFile("SUB\\NEW.RES", "sub\\new.RES"), DiskIs(pc::kDiskOk));
  EXPECT_EQ(testing_support::ReadFile(c + "/SUB/new.res"), "abcdef");
}

TEST_F(DiskTest, RenameIntoAFullFloppyRootIsRefused) {
  std::string disk = Dir("a");
  mkdir((disk + "/SUB").c_str(), 0755);
  WriteHostFile(disk + "/SUB/F.TXT", "f");
  // Starting at 1 gives 111 files, which together with SUB fill the 112 root entries.
  for (int i = 1; i < 112; ++i) WriteHostFile(disk + "/R" + std::to_string(i), "r");  // 112 entries
  Drives({"A=" + disk + ":360K"}, "A:\\");
  // The file has its entry in SUB, so moving it to a new name in the root would need a 113th entry
  // there.
  EXPECT_THAT(pc::RenameFile("SUB\\F.TXT", "NEW.TXT"), DiskIs(pc::kAccessDenied));
  EXPECT_EQ(pc::RenameFile("SUB\\F.TXT", "R1"), pc::kDiskOk);  // replacing takes no entry
  EXPECT_EQ(testing_support::ReadFile(disk + "/R1"), "f");
}

TEST_F(DiskTest, APathWithANulByteLeadsNowhere) {
  std::string c = Dir("c");
  Dir("c/sub");
  Drives({"C=" + c}, "C:\\SUB");
  using namespace std::string_literals;
  std::string host;
  // The `s` suffix keeps the characters after the NUL, where a plain literal would end. Cut off at
  // the NUL, the first path would be "..", which is the root and does exist, so the refusal shows
  // that the whole string was looked at.
  for (const std::string& path : {"..\0x"s, "C:\\SUB\\..\0\\..\\x"s, "\0"s}) {
    EXPECT_THAT(pc::ResolveHostPath(path, &host), DiskIs(pc::kPathNotFound));
    EXPECT_THAT(pc::ChangeDir(path), DiskIs(pc::kPathNotFound));
  }
  std::string here;
  ASSERT_THAT(pc::CurrentHostDir(&here), DiskIs(pc::kDiskOk));
  // The refused changes of directory must leave the current one as it was. The last 6 characters
  // are enough, since the temporary directory before them differs from run to run.
  EXPECT_EQ(here.substr(here.size() - 6), "/c/sub");
}

}  // namespace
