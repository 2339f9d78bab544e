// Host faults beneath a disk image, told apart above it: a full host disk (ENOSPC, EDQUOT) and a
// failing medium (EIO) planted at the seam, at a program's write, its close and a barrier,
// each as the program's disk services report it and as the run's summary says it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/activity.h"
#include "platform/dos/disk.h"
#include "platform/dos/drive_backend.h"
#include "platform/dos/fat_volume.h"
#include "platform/dos/image_file.h"
#include "platform/dos/image_io.h"
#include "platform/machine/machine.h"
#include "tests/support/files.h"
#include "tools/runner/summary.h"

namespace {

using pc::image_io::IoResult;
using pc::image_io::MemoryImage;

// Where the host fails: the program's write (one too large for the file's buffer), the close
// that writes the buffer out, the close whose batch is written at once (its FAT write, or the
// barrier before its entry), or the program's commit.
enum class At { kWrite, kCloseData, kCloseBatch, kCloseBarrier, kCommit };

struct Case {
  const char* what;
  At at;
  IoResult error;
  pc::DiskResult told;  // what the failing call returns to the program
  const char* line;     // the summary's line for A: ("" for none)
};

// A: a blank 360K image in memory under the disk services of a fresh machine, its batch
// written at every close.
MemoryImage* ServeBlankFloppy(const std::string& dir) {
  std::vector<std::uint8_t> blank = pc::fat::FormatFloppy(pc::FloppyFormat::k360K, 0x2727);
  std::string path = dir + "/a.img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(blank.data()),
             static_cast<std::streamsize>(blank.size()));
  pc::UseLocalMachine(pc::kColourMode);
  std::string error;
  if (!pc::ConfigureDrives({"A=" + path}, "A:\\", &error)) return nullptr;
  auto* image = new MemoryImage(blank);
  pc::image_drive::BatchBounds every_close{1, SIZE_MAX, std::chrono::hours(1)};
  if (!pc::disk_internal::ServeDriveWith(
          0, pc::disk_internal::MakeImageDiskOn(std::unique_ptr<MemoryImage>(image), every_close)))
    return nullptr;
  return image;
}

// Runs the case's file write to its failing call: that call's result.
pc::DiskResult FailAt(const Case& c, MemoryImage& image) {
  std::string bytes(c.at == At::kWrite ? 70000 : 3000, 'k');
  pc::DiskFile file;
  if (pc::CreateFile("A:\\F.DAT", 1, &file) != pc::kDiskOk) return -1;
  if (c.at == At::kCommit) {
    pc::DiskResult written = pc::WriteRecords(file, bytes.data(), 3000, nullptr);
    if (written != pc::kDiskOk || pc::CloseFile(&file) != pc::kDiskOk) return -1;
    image.FailBarrier(1, c.error);
    return pc::CommitDisks();
  }
  // From here the close writes the data, the FAT, a barrier, the entry.
  if (c.at == At::kWrite || c.at == At::kCloseData) image.FailWrite(1, c.error);
  if (c.at == At::kCloseBatch) image.FailWrite(2, c.error);
  if (c.at == At::kCloseBarrier) image.FailBarrier(1, c.error);
  pc::DiskResult written =
      pc::WriteRecords(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr);
  pc::DiskResult closed = pc::CloseFile(&file);
  if (c.at == At::kWrite) return written;
  return written != pc::kDiskOk ? -1 : closed;
}

TEST(ImageHostFaultTest, AFullHostDiskAndAFailingMediumAreToldApart) {
  const char* full = "  A: full: 1 file could not be written\n";
  const char* failing = "  A: write error: 1 file could not be written\n";
  const Case cases[] = {
      {"ENOSPC at write", At::kWrite, IoResult::kFull, pc::kWriteFault, full},
      {"EIO at write", At::kWrite, IoResult::kFailed, pc::kDeviceFault, failing},
      {"ENOSPC at close", At::kCloseData, IoResult::kFull, pc::kWriteFault, full},
      {"EIO at close", At::kCloseData, IoResult::kFailed, pc::kDeviceFault, failing},
      {"ENOSPC at the close's batch", At::kCloseBatch, IoResult::kFull, pc::kWriteFault, full},
      {"EIO at the close's batch", At::kCloseBatch, IoResult::kFailed, pc::kDeviceFault, failing},
      {"ENOSPC at the close's barrier", At::kCloseBarrier, IoResult::kFull, pc::kWriteFault, full},
      {"EIO at the close's barrier", At::kCloseBarrier, IoResult::kFailed, pc::kDeviceFault,
       failing},
      {"ENOSPC at a commit", At::kCommit, IoResult::kFull, pc::kWriteFault, ""},
      {"EIO at a commit", At::kCommit, IoResult::kFailed, pc::kDeviceFault, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    MemoryImage* image = ServeBlankFloppy(dir.Path());
    ASSERT_NE(image, nullptr);
    pc::DiskResult told = FailAt(c, *image);
    EXPECT_EQ(pc::DiskResultName(told), pc::DiskResultName(c.told));
    // The installer's outcome names the same reason the summary's line gives.
    pc::WriteRefusal why{};
    EXPECT_TRUE(pc::RefusalOf(0, told, &why));
    EXPECT_STREQ(pc::WriteRefusalName(why), c.told == pc::kWriteFault ? "full" : "write error");
    runner::RunOutcome outcome{"T.EXE", runner::RunEndKind::kProgramEnded, 0, {}, 0, {}, {}};
    std::string summary = runner::SummaryText(*pc::Machine(), outcome);
    if (*c.line != '\0') {
      EXPECT_NE(summary.find(c.line), std::string::npos) << summary;
    } else {
      EXPECT_EQ(summary.find("could not be written"), std::string::npos) << summary;
    }
    // A failed batch fails the next commit too; a failure does not stay: the image is read
    // again and takes the next file.
    if (c.at == At::kCloseBatch || c.at == At::kCloseBarrier) {
      EXPECT_EQ(pc::DiskResultName(pc::CommitDisks()), pc::DiskResultName(c.told));
    }
    pc::DiskFile again;
    ASSERT_EQ(pc::CreateFile("A:\\G.DAT", 1, &again), pc::kDiskOk);
    EXPECT_EQ(pc::WriteRecords(again, "fine", 4, nullptr), pc::kDiskOk);
    EXPECT_EQ(pc::CloseFile(&again), pc::kDiskOk);
    EXPECT_EQ(pc::CommitDisks(), pc::kDiskOk);
    pc::DiskFile back;
    ASSERT_EQ(pc::OpenFileReadOnly("A:\\G.DAT", 1, &back), pc::kDiskOk);
    std::int32_t size = 0;
    EXPECT_EQ(pc::FileSize(back, &size), pc::kDiskOk);
    EXPECT_EQ(size, 4);
    pc::CloseFile(&back);
  }
}

}  // namespace
