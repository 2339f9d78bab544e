// The image layer on the seam beneath it: the FAT table and the directories on an image in
// memory, host faults planted at writes and barriers, and every disk a power cut could leave
// between two barriers, checked by the image code and fsck.fat.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/disk.h"
#include "platform/dos/drive_backend.h"
#include "platform/dos/fat_table.h"
#include "platform/dos/fat_volume.h"
#include "platform/dos/image_dir.h"
#include "platform/dos/image_file.h"
#include "platform/dos/image_io.h"
#include "platform/machine/machine.h"
#include "tests/support/disk_tools.h"
#include "tests/support/files.h"

namespace {

using pc::disk_internal::DriveBackend;
using pc::disk_internal::OpenMode;
using pc::disk_internal::Resolved;
using pc::image_io::ImageIo;
using pc::image_io::IoResult;
using pc::image_io::MemoryImage;

std::string Pattern(std::size_t size, int seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7 + i / 977) & 0xFF);
  return s;
}

std::vector<std::uint8_t> BlankFloppy() {
  return pc::fat::FormatFloppy(pc::FloppyFormat::k360K, 0x12345678);
}

// The drive's services on a disk, by plain names in its root (or one directory down).
class Disk {
 public:
  explicit Disk(std::unique_ptr<DriveBackend> disk) : disk_(std::move(disk)) {}
  explicit Disk(std::unique_ptr<ImageIo> io)
      : disk_(pc::disk_internal::MakeImageDiskOn(std::move(io))) {}
  DriveBackend& Backend() { return *disk_; }

  Resolved Where(const std::string& path) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
      std::size_t slash = std::min(path.find('\\', at), path.size());
      names.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    Resolved r;
    r.disk = disk_.get();
    disk_->Resolve(names, &r);
    return r;
  }
  // Written in 4 KB steps and finished: kDiskOk, or the first failure.
  pc::DiskResult Write(const std::string& path, const std::string& bytes) {
    std::unique_ptr<pc::disk_internal::OpenedFile> file;
    pc::DiskResult r = disk_->Open(Where(path), OpenMode::kCreate, &file);
    if (r != pc::kDiskOk) return r;
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      std::size_t n = std::min<std::size_t>(4096, bytes.size() - at);
      r = file->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, n,
                      static_cast<std::int64_t>(at));
      if (r != pc::kDiskOk) return r;
    }
    return file->Finish(false, 0, 0);
  }
  std::optional<std::string> Read(const std::string& path) {
    std::unique_ptr<pc::disk_internal::OpenedFile> file;
    if (disk_->Open(Where(path), OpenMode::kReadOnly, &file) != pc::kDiskOk) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(file->Size()), '\0');
    if (file->Read(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), 0) != file->Size())
      return std::nullopt;
    return bytes;
  }
  // The files of a directory ("" the root) by name.
  std::map<std::string, std::optional<std::string>> Files(const std::string& dir = "") {
    std::vector<pc::disk_internal::Listed> listed;
    std::vector<std::string> names;
    if (!dir.empty()) names.push_back(dir);
    std::map<std::string, std::optional<std::string>> out;
    if (disk_->List(
            names, [](std::string_view, const pc::disk_internal::Listed*) { return true; },
            &listed) != pc::kDiskOk)
      return out;
    for (const auto& item : listed)
      if ((item.attr & pc::kAttrDirectory) == 0)
        out[item.name] = Read(dir.empty() ? item.name : dir + "\\" + item.name);
    return out;
  }

 private:
  std::unique_ptr<DriveBackend> disk_;
};

// fsck.fat -n of image bytes: its findings beyond lost clusters (which a cut may leave).
std::vector<std::string> FsckFindings(const std::vector<std::uint8_t>& bytes,
                                      const std::string& dir) {
  std::string path = dir + "/state.img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  testing_support::ShellOutput fsck = testing_support::Shell("fsck.fat -n '" + path + "'");
  std::vector<std::string> out;
  for (const std::string& line : testing_support::FsckFindings(path, fsck.text))
    if (!line.starts_with("Leaving filesystem unchanged") && !line.starts_with("Reclaimed "))
      out.push_back(line);
  if (fsck.status > 1) out.push_back("fsck.fat exit " + std::to_string(fsck.status));
  return out;
}

TEST(FatTableTest, ChainsGoIntoBothCopiesAndFreeCountsFollow) {
  MemoryImage image(BlankFloppy());
  pc::fat::Layout layout = *pc::fat::DecodeVolume(image.Bytes(), 0, image.Bytes().size()).layout;
  pc::image_drive::FatTable fat;
  ASSERT_TRUE(fat.Load(image, layout));
  const std::uint32_t free = fat.FreeCount();
  EXPECT_EQ(free, layout.cluster_count);
  std::vector<std::uint32_t> a;
  ASSERT_TRUE(fat.FreeClusters(3, &a));
  EXPECT_EQ(a, (std::vector<std::uint32_t>{2, 3, 4}));
  fat.Link({}, a);
  std::vector<std::uint32_t> more;
  ASSERT_TRUE(fat.FreeClusters(2, &more));
  EXPECT_EQ(more, (std::vector<std::uint32_t>{5, 6}));
  fat.Link(a, more);
  EXPECT_EQ(fat.FreeCount(), free - 5);
  ASSERT_EQ(fat.Write(image), IoResult::kOk);
  EXPECT_EQ(image.Writes(), 1);  // a floppy's copies in one write
  auto copy = [&](int n) {
    return std::vector<std::uint8_t>(
        image.Bytes().begin() +
            static_cast<std::ptrdiff_t>(layout.fat_offset + n * layout.fat_bytes),
        image.Bytes().begin() +
            static_cast<std::ptrdiff_t>(layout.fat_offset + (n + 1) * layout.fat_bytes));
  };
  EXPECT_EQ(copy(0), copy(1));
  EXPECT_EQ(pc::fat::ReadChain(copy(1), layout, 2, 100),
            (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
  // Read afresh from the image, the table says the same; a freed chain's clusters come back
  // lowest first, and nothing unchanged is written again.
  pc::image_drive::FatTable again;
  ASSERT_TRUE(again.Load(image, layout));
  EXPECT_EQ(again.FreeCount(), free - 5);
  again.FreeChain(2);
  EXPECT_EQ(again.FreeCount(), free);
  ASSERT_TRUE(again.FreeClusters(1, &a));
  EXPECT_EQ(a, std::vector<std::uint32_t>{2});
  ASSERT_EQ(again.Write(image), IoResult::kOk);
  ASSERT_EQ(again.Write(image), IoResult::kOk);
  EXPECT_EQ(image.Writes(), 2);
  EXPECT_FALSE(again.FreeClusters(free + 1, &a));
}

TEST(ImageDirectoryTest, EntriesAreFoundAndFreedSlotsReusedAsTheDirectoryGrows) {
  auto* image = new MemoryImage(BlankFloppy());
  Disk disk{std::unique_ptr<ImageIo>(image)};
  ASSERT_EQ(disk.Backend().MakeDir(disk.Where("SUB")), pc::kDiskOk);
  // 1 KB clusters hold 32 slots: "." and ".." and 40 files take a second cluster.
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(disk.Write("SUB\\F" + std::to_string(i), Pattern(10, i)), pc::kDiskOk) << i;
  ASSERT_EQ(disk.Backend().Erase(disk.Where("SUB\\F3")), pc::kDiskOk);
  ASSERT_EQ(disk.Write("SUB\\NEW", "new"), pc::kDiskOk);
  ASSERT_EQ(disk.Backend().Rename(disk.Where("SUB\\F39"), disk.Where("SUB\\F0")), pc::kDiskOk);
  std::map<std::string, std::optional<std::string>> files = disk.Files("SUB");
  EXPECT_EQ(files.size(), 39u);
  EXPECT_EQ(files.count("F3"), 0u);
  EXPECT_EQ(files["NEW"], "new");
  EXPECT_EQ(files["F0"], Pattern(10, 39));
  // The new file took the erased one's slot: the listing's order shows it.
  std::vector<pc::disk_internal::Listed> listed;
  ASSERT_EQ(disk.Backend().List(
                {"SUB"}, [](std::string_view, const auto*) { return true; }, &listed),
            pc::kDiskOk);
  ASSERT_GT(listed.size(), 3u);
  EXPECT_EQ(listed[3].name, "NEW");
  testing_support::TempDir dir;
  EXPECT_EQ(FsckFindings(image->Bytes(), dir.Path()), std::vector<std::string>{});
}

// Host faults at the seam: a write or a barrier that fails is a failure of the service that
// made it, and the disk stays one that fsck.fat finds nothing wrong with but lost clusters.
TEST(ImageSeamFaultTest, AFailedWriteOrBarrierFailsItsServiceAndDamagesNothing) {
  struct Case {
    const char* what;
    bool barrier;
    int n;
    bool sticky;
  };
  testing_support::TempDir dir;
  for (const Case& c :
       {Case{"data write", false, 3, false}, Case{"FAT write", false, 4, false},
        Case{"entry write", false, 5, false}, Case{"every write", false, 3, true},
        Case{"barrier at close", true, 2, false}, Case{"every barrier", true, 1, true}}) {
    SCOPED_TRACE(c.what);
    auto* image = new MemoryImage(BlankFloppy());
    Disk disk{std::unique_ptr<ImageIo>(image)};
    ASSERT_EQ(disk.Write("KEEP", Pattern(3000, 1)), pc::kDiskOk);
    ASSERT_EQ(disk.Backend().Sync(), pc::kDiskOk);  // KEEP on the medium
    if (c.barrier)
      image->FailBarrier(c.n, IoResult::kFailed, c.sticky);
    else
      image->FailWrite(c.n - 2, IoResult::kFailed,
                       c.sticky);  // counted from after KEEP's create and data
    pc::DiskResult first = disk.Write("NEW", Pattern(5000, 2));
    pc::DiskResult second = disk.Write("KEEP", Pattern(2000, 3));
    pc::DiskResult synced = disk.Backend().Sync();
    EXPECT_TRUE(first != pc::kDiskOk || second != pc::kDiskOk || synced != pc::kDiskOk);
    std::map<std::string, std::optional<std::string>> files = disk.Files();
    EXPECT_TRUE(files["KEEP"] == Pattern(3000, 1) || files["KEEP"] == Pattern(2000, 3) ||
                (second != pc::kDiskOk && files["KEEP"] == ""));
    // A close held back for a batch is done once a barrier after it said so; a batch that
    // failed leaves its files empty or missing, and a call after the close says so.
    bool whole = files.count("NEW") != 0 && files["NEW"] == Pattern(5000, 2);
    EXPECT_TRUE(whole || files.count("NEW") == 0 || files["NEW"] == "");
    if (first == pc::kDiskOk && !whole) {
      EXPECT_TRUE(second != pc::kDiskOk || synced != pc::kDiskOk);
    }
    EXPECT_EQ(FsckFindings(image->Bytes(), dir.Path()), std::vector<std::string>{});
  }
}

// A writable image on bytes in memory that a test double keeps in a way of its own.
class BytesImage : public ImageIo {
 public:
  explicit BytesImage(std::uint64_t inode) : inode_(inode) {}
  std::optional<std::uint64_t> Size() override { return Bytes().size(); }
  bool Protected() const override { return false; }
  bool Writable() override { return true; }
  bool Identify(std::uint64_t* device, std::uint64_t* inode) override {
    *device = *inode = inode_;
    return true;
  }

 protected:
  virtual std::vector<std::uint8_t>& Bytes() = 0;
  IoResult ReadAt(std::uint8_t* out, std::size_t count, std::uint64_t offset) override {
    if (offset + count > Bytes().size()) return IoResult::kShrunk;
    std::copy_n(Bytes().begin() + static_cast<std::ptrdiff_t>(offset), count, out);
    return IoResult::kOk;
  }
  IoResult WriteAt(const std::uint8_t* data, std::size_t count, std::uint64_t offset) override {
    std::copy_n(data, count, Bytes().begin() + static_cast<std::ptrdiff_t>(offset));
    return IoResult::kOk;
  }

 private:
  std::uint64_t inode_;
};

// An image in memory that several seams share, as the programs of a machine share its file:
// without host times, only the machine's change count tells one of the others' writes.
class SharedImage final : public BytesImage {
 public:
  explicit SharedImage(std::shared_ptr<std::vector<std::uint8_t>> bytes)
      : BytesImage(2), bytes_(std::move(bytes)) {}

 protected:
  std::vector<std::uint8_t>& Bytes() override { return *bytes_; }
  IoResult SyncAll() override { return IoResult::kOk; }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
};

// Two programs of one machine on one image, each writing after the other wrote: each sees the
// other's FAT and entries at its next access, or their files would share clusters.
TEST(ImageSeamTest, AWriteByAnotherProgramOfTheMachineIsSeenAtItsNextAccess) {
  testing_support::TempDir dir;
  std::string path = dir.Path() + "/table.img";
  std::vector<std::uint8_t> blank = BlankFloppy();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(blank.data()),
             static_cast<std::streamsize>(blank.size()));
  pc::UseLocalMachine(pc::kColourMode);
  std::string error;  // a drive table, which holds the machine's change count
  ASSERT_TRUE(pc::ConfigureDrives({"A=" + path}, "A:\\", &error)) << error;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(blank);
  Disk parent{std::make_unique<SharedImage>(bytes)};
  Disk child{std::make_unique<SharedImage>(bytes)};
  for (int round = 0; round < 3; ++round) {
    std::string name = "R" + std::to_string(round);
    ASSERT_EQ(parent.Files().count(name + ".C"), 0u);
    // Each hands over at the end of its turn, as a program does when it starts another or ends.
    ASSERT_EQ(child.Write(name + ".C", Pattern(3000, round)), pc::kDiskOk);
    ASSERT_EQ(child.Backend().WriteHeldBack(), pc::kDiskOk);
    ASSERT_EQ(parent.Write(name + ".P", Pattern(3000, round + 100)), pc::kDiskOk);
    ASSERT_EQ(parent.Backend().WriteHeldBack(), pc::kDiskOk);
    EXPECT_EQ(child.Read(name + ".P"), Pattern(3000, round + 100));
    EXPECT_EQ(parent.Read(name + ".C"), Pattern(3000, round));
  }
  EXPECT_EQ(FsckFindings(*bytes, dir.Path()), std::vector<std::string>{});
}

// Keeps the writes since the last barrier: at each barrier (and at the end) the disks a power
// cut could leave are the bytes at the last barrier with any of those writes, in their order.
class RecordingImage final : public BytesImage {
 public:
  using Check = std::function<void(const std::vector<std::uint8_t>& state)>;
  RecordingImage(std::vector<std::uint8_t> bytes, Check check)
      : BytesImage(1), durable_(bytes), now_(std::move(bytes)), check_(std::move(check)) {}

  // Checks the disks this epoch can leave: all subsets of a small one, else every prefix and a
  // seeded sample.
  void CheckEpoch() {
    const std::size_t n = epoch_.size();
    std::set<std::vector<bool>> picks;
    if (n <= 6) {
      for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
        std::vector<bool> pick(n);
        for (std::size_t i = 0; i < n; ++i) pick[i] = ((mask >> i) & 1) != 0;
        picks.insert(pick);
      }
    } else {
      for (std::size_t k = 0; k <= n; ++k) {
        std::vector<bool> pick(n);
        for (std::size_t i = 0; i < k; ++i) pick[i] = true;
        picks.insert(pick);
      }
      for (int s = 0; s < 40; ++s) {
        std::vector<bool> pick(n);
        for (std::size_t i = 0; i < n; ++i) pick[i] = ((random_() >> 7) & 1) != 0;
        picks.insert(pick);
      }
    }
    for (const std::vector<bool>& pick : picks) {
      std::vector<std::uint8_t> state = durable_;
      for (std::size_t i = 0; i < n; ++i)
        if (pick[i])
          std::copy(epoch_[i].second.begin(), epoch_[i].second.end(),
                    state.begin() + static_cast<std::ptrdiff_t>(epoch_[i].first));
      check_(state);
    }
  }

  int Barriers() const { return barriers_; }

 protected:
  std::vector<std::uint8_t>& Bytes() override { return now_; }
  IoResult WriteAt(const std::uint8_t* data, std::size_t count, std::uint64_t offset) override {
    BytesImage::WriteAt(data, count, offset);
    epoch_.emplace_back(offset, std::vector<std::uint8_t>(data, data + count));
    return IoResult::kOk;
  }
  IoResult SyncAll() override {
    ++barriers_;
    CheckEpoch();
    durable_ = now_;
    epoch_.clear();
    return IoResult::kOk;
  }

 private:
  std::vector<std::uint8_t> durable_;
  std::vector<std::uint8_t> now_;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> epoch_;
  Check check_;
  std::minstd_rand random_{27};
  int barriers_ = 0;
};

// A power cut anywhere in copies, a replacement, a rename over a file, an erase and a file that
// grows: in every disk it can leave, fsck.fat finds at worst lost clusters (or the grown file's
// longer chain), and every file the image code reads is one version of it written whole, or
// the empty start of one being made; a file finished before the barrier before the last one is
// there.
TEST(ImageCrashTest, EveryDiskACutCanLeaveHoldsOnlyWholeFiles) {
  testing_support::TempDir dir;
  std::map<std::string, std::set<std::string>> versions;  // every version of a name, and ""
  std::set<std::string> settled;                          // files that must be there
  std::set<std::string> finishing;                        // finished since the last barrier
  int checked = 0;
  auto check = [&](const std::vector<std::uint8_t>& state) {
    ++checked;
    Disk seen(std::make_unique<MemoryImage>(state));
    std::map<std::string, std::optional<std::string>> files = seen.Files();
    for (const auto& [name, bytes] : files) {
      ASSERT_TRUE(bytes.has_value()) << name << " cannot be read";
      auto v = versions.find(name);
      ASSERT_TRUE(v != versions.end() && v->second.count(*bytes) != 0)
          << name << ": " << bytes->size() << " bytes that no version had";
    }
    for (const std::string& name : settled) EXPECT_EQ(files.count(name), 1u) << name << " lost";
    std::vector<std::string> findings = FsckFindings(state, dir.Path());
    for (const std::string& line : findings)
      if (line != "/GROW" &&
          line.find("File size is 3000 bytes, cluster chain length is") == std::string::npos &&
          line != "  Truncating file to 3000 bytes.")
        ADD_FAILURE() << line;
  };
  auto* image = new RecordingImage(BlankFloppy(), check);
  Disk disk{std::unique_ptr<ImageIo>(image)};
  auto write = [&](const std::string& name, const std::string& bytes) {
    versions[name].insert("");
    versions[name].insert(bytes);
    ASSERT_EQ(disk.Write(name, bytes), pc::kDiskOk) << name;
  };
  for (int i = 0; i < 5; ++i) write("F" + std::to_string(i), Pattern(1500 + 700 * i, i));
  write("GROW", Pattern(3000, 9));
  write("TARGET", Pattern(2500, 10));
  write("GONE", Pattern(4000, 11));
  write("TMP", Pattern(6000, 12));
  ASSERT_EQ(disk.Backend().Sync(), pc::kDiskOk);
  settled = {"F0", "F1", "F2", "F3", "F4", "GROW", "TARGET", "GONE", "TMP"};
  // The rename replaces TARGET: either version under that name, and TMP's goes.
  versions["TARGET"].insert(Pattern(6000, 12));
  settled.erase("TMP");
  settled.erase("TARGET");
  ASSERT_EQ(disk.Backend().Rename(disk.Where("TMP"), disk.Where("TARGET")), pc::kDiskOk);
  settled.erase("GONE");
  ASSERT_EQ(disk.Backend().Erase(disk.Where("GONE")), pc::kDiskOk);
  settled.erase("F1");
  write("F1", Pattern(9000, 13));  // replaced: emptied, then written anew
  write("NEW", Pattern(20000, 14));
  {
    std::unique_ptr<pc::disk_internal::OpenedFile> grow;
    ASSERT_EQ(disk.Backend().Open(disk.Where("GROW"), OpenMode::kReadWrite, &grow), pc::kDiskOk);
    std::string more = Pattern(2000, 15);
    versions["GROW"].insert(Pattern(3000, 9) + more);
    ASSERT_EQ(grow->Write(reinterpret_cast<const std::uint8_t*>(more.data()), more.size(), 3000),
              pc::kDiskOk);
    ASSERT_EQ(grow->Finish(false, 0, 0), pc::kDiskOk);
  }
  image->CheckEpoch();
  EXPECT_GT(checked, 100);
}

// Closes are batched: many files share one barrier, written FAT first, then the barrier, then
// their entries. A cut anywhere in a batch leaves each of its files whole, empty (its entry as
// the create left it) or missing, never one on clusters another holds or that were not yet
// written; once a barrier has followed the batch, they are all there in every later cut.
TEST(ImageCrashTest, EveryCutOfABatchOfClosesLeavesItsFilesWholeOrEmpty) {
  testing_support::TempDir dir;
  constexpr int kFiles = 70;
  std::map<std::string, std::string> bytes;
  for (int i = 0; i < kFiles; ++i) bytes["B" + std::to_string(i)] = Pattern(300 + 97 * i, i);
  std::set<std::string> settled;
  int checked = 0;
  auto check = [&](const std::vector<std::uint8_t>& state) {
    ++checked;
    Disk seen(std::make_unique<MemoryImage>(state));
    std::map<std::string, std::optional<std::string>> files = seen.Files();
    for (const auto& [name, got] : files) {
      ASSERT_TRUE(got.has_value()) << name << " cannot be read";
      if (name == "LAST") continue;
      ASSERT_TRUE(*got == bytes[name] || got->empty()) << name << ": " << got->size() << " bytes";
    }
    for (const std::string& name : settled)
      EXPECT_TRUE(files.count(name) != 0 && files[name] == bytes[name]) << name << " lost";
    for (const std::string& line : FsckFindings(state, dir.Path())) ADD_FAILURE() << line;
  };
  auto* image = new RecordingImage(BlankFloppy(), check);
  Disk disk{std::unique_ptr<ImageIo>(image)};
  for (const auto& [name, content] : bytes) ASSERT_EQ(disk.Write(name, content), pc::kDiskOk);
  EXPECT_LE(image->Barriers(), 2) << "a close costs no barrier of its own";
  ASSERT_EQ(disk.Backend().Sync(), pc::kDiskOk);
  for (const auto& [name, content] : bytes) settled.insert(name);
  ASSERT_EQ(disk.Write("LAST", Pattern(5000, 99)), pc::kDiskOk);
  settled.erase("B3");
  ASSERT_EQ(disk.Backend().Erase(disk.Where("B3")), pc::kDiskOk);
  image->CheckEpoch();
  EXPECT_EQ(disk.Files().size(), static_cast<std::size_t>(kFiles));
  EXPECT_GT(checked, 200) << checked;
}

// A batch is written at each of its bounds alone, and not before: at its count of closes, when
// the data written since reaches its size (the closes before then go), at once when its age
// is nil. What another reader of the image finds whole after each close tells.
TEST(ImageBatchTest, ABatchIsWrittenAtEachOfItsBoundsAndNotBefore) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    pc::image_drive::BatchBounds bounds;
    std::size_t bytes_each;
    std::vector<std::size_t> whole_after;  // files whole on the image after each close
  } cases[] = {
      {"count", {4, SIZE_MAX, hours(1)}, 100, {0, 0, 0, 4, 4, 4, 4, 8}},
      {"size", {1000, 20000, hours(1)}, 6000, {0, 0, 0, 3, 3, 3, 3, 7}},
      {"age", {1000, SIZE_MAX, milliseconds(0)}, 100, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* image = new MemoryImage(BlankFloppy());
    Disk disk(pc::disk_internal::MakeImageDiskOn(std::unique_ptr<ImageIo>(image), c.bounds));
    std::map<std::string, std::string> written;
    for (std::size_t i = 0; i < c.whole_after.size(); ++i) {
      std::string name = "F" + std::to_string(i);
      written[name] = Pattern(c.bytes_each, static_cast<int>(i));
      ASSERT_EQ(disk.Write(name, written[name]), pc::kDiskOk);
      Disk seen(std::make_unique<MemoryImage>(image->Bytes()));
      std::size_t whole = 0;
      for (const auto& [seen_name, got] : seen.Files())
        if (got && *got == written[seen_name]) ++whole;
      EXPECT_EQ(whole, c.whole_after[i]) << "after close " << i + 1;
    }
  }
}

// A copy kept of a file before it is written anew in the same batch (as MEAL.KPT is of
// MEAL.DAT's foods): no cut leaves the file's old content gone while the copy is not there.
TEST(ImageCrashTest, AFileWrittenAnewLosesItsOldContentOnlyOnceTheCopyBeforeIsThere) {
  testing_support::TempDir dir;
  const std::string old_bytes = Pattern(4000, 1);
  const std::string fresh = Pattern(2500, 2);
  bool started = false;
  int checked = 0;
  auto check = [&](const std::vector<std::uint8_t>& state) {
    if (!started) return;
    ++checked;
    Disk seen(std::make_unique<MemoryImage>(state));
    std::map<std::string, std::optional<std::string>> files = seen.Files();
    bool kept = files.count("COPY") != 0 && files["COPY"] == old_bytes;
    EXPECT_TRUE(files["ORIG"] == old_bytes || kept) << "ORIG's old content gone, no copy";
    EXPECT_TRUE(files["ORIG"] == old_bytes || files["ORIG"] == fresh || files["ORIG"] == "");
    for (const std::string& line : FsckFindings(state, dir.Path())) ADD_FAILURE() << line;
  };
  auto* image = new RecordingImage(BlankFloppy(), check);
  Disk disk{std::unique_ptr<ImageIo>(image)};
  ASSERT_EQ(disk.Write("ORIG", old_bytes), pc::kDiskOk);
  ASSERT_EQ(disk.Backend().Sync(), pc::kDiskOk);
  started = true;
  ASSERT_EQ(disk.Write("COPY", old_bytes), pc::kDiskOk);
  ASSERT_EQ(disk.Write("ORIG", fresh), pc::kDiskOk);
  ASSERT_EQ(disk.Backend().Sync(), pc::kDiskOk);
  EXPECT_GT(checked, 4);
  EXPECT_EQ(disk.Read("ORIG"), fresh);
}

}  // namespace
