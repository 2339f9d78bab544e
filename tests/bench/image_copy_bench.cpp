// Benchmark: many small files onto a blank 1.44M disk image through the disk services against
// `mcopy -m` of the same files followed by `sync` of the image (the same durability at its end),
// and read back against `mcopy -n -m`, with the bytes the services moved in image reads and writes.
// Each side is a whole process started as a shell starts it (ours this program started again as a
// copier that mounts the image and copies as a machine's program would), from a blank image each
// round. The same for 1,000 files of 10 KB onto a blank 20M hard-disk image.
//   image-copy-bench [ROUNDS [SCALE]]   (default 10 rounds; SCALE divides the file counts)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/fat_disk.h"
#include "platform/dos/fat_volume.h"
#include "platform/machine/machine.h"
#include "tests/bench/timing.h"
#include "tests/support/files.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Copies the files `names` of DOS directory `from` (all its files when empty, found by a
// directory search) into `to` with their dates, as the installer's copier does: one 16 KiB
// buffer, the date carried over.
bool CopyAll(const std::string& from, const std::string& to, std::vector<std::string> names) {
  std::vector<std::uint8_t> buffer(16384);
  pc::SearchRec rec;
  if (names.empty()) {
    for (pc::DiskResult r = pc::FindFirst(from + "*.*", 0, &rec); r == pc::kDiskOk;
         r = pc::FindNext(&rec))
      names.push_back(rec.name);
  }
  for (const std::string& name : names) {
    pc::DiskFile in;
    pc::DiskFile out;
    if (pc::OpenFileReadOnly(from + name, 1, &in) != pc::kDiskOk) return false;
    if (pc::CreateFile(to + name, 1, &out) != pc::kDiskOk) return false;
    std::int32_t size = 0;
    std::int64_t moved = 0;
    std::uint32_t date = 0;
    bool ok = pc::FileSize(in, &size) == pc::kDiskOk &&
              pc::CopyBytes(in, out, buffer.data(), static_cast<std::uint32_t>(buffer.size()), size,
                            &moved) == pc::kDiskOk &&
              moved == size && pc::GetFileTime(in, &date) == pc::kDiskOk &&
              pc::SetFileTime(out, date) == pc::kDiskOk;
    ok = pc::CloseFile(&out) == pc::kDiskOk && ok;
    pc::CloseFile(&in);
    if (!ok) return false;
  }
  return !names.empty();
}

// The copying program, as this benchmark starts itself:
//   image-copy-bench --copy REPORT DRIVE DRIVE FROM TO MAKE_DIR [NAME...]
// mounts the two drives, makes MAKE_DIR unless it is "-", copies and writes the image bytes
// it moved into the file REPORT.
int CopyMain(int argc, char** argv) {
  if (argc < 8) return 2;
  std::string make_dir = argv[7];
  std::vector<std::string> names(argv + 8, argv + argc);
  pc::UseLocalMachine(pc::kColourMode);
  std::string error;
  if (!pc::ConfigureDrives({argv[3], argv[4]}, "", &error)) return 1;
  if (make_dir != "-" && pc::MakeDir(make_dir) != pc::kDiskOk) return 1;
  if (!CopyAll(argv[5], argv[6], std::move(names))) return 1;
  // Onto the image: on the medium at the end, as mcopy's files are after sync.
  if (argv[6][0] == 'C' && pc::CommitDisks() != pc::kDiskOk) return 1;
  std::FILE* report = std::fopen(argv[2], "w");
  if (report == nullptr) return 1;
  std::fprintf(report, "%lld\n", static_cast<long long>(pc::disk_internal::ImageBytesMoved()));
  return std::fclose(report) == 0 ? 0 : 1;
}

long long ReportedBytes(const std::string& report) {
  std::string text = testing_support::ReadFile(report);
  return text.empty() ? -1 : std::atoll(text.c_str());
}

// One disk of the comparison: a blank image's bytes, and where its volume starts.
struct Disk {
  const char* what;
  std::string blank;
  std::uint64_t offset = 0;
  std::string dir;  // the files go into this directory (made first), else into the root
};

int Compare(const std::string& self, const std::string& dir, const Disk& disk, int rounds,
            int files, int bytes) {
  std::string src = dir + "/src";
  std::string back = dir + "/back";
  std::string their_back = dir + "/their-back";
  if (std::system(("rm -rf '" + src + "' && mkdir -p '" + src + "'").c_str()) != 0) return 2;
  std::vector<std::string> names;
  std::uint32_t seed = 1;
  for (int i = 0; i < files; ++i) {
    std::string data(static_cast<std::size_t>(bytes), '\0');
    for (char& c : data) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    names.push_back(name);
    WriteFile(src + "/" + name, data);
  }
  std::string ours = dir + "/ours.img";
  std::string theirs = dir + "/theirs.img";
  std::string report = dir + "/report";
  std::string at = theirs + (disk.offset == 0 ? "" : "@@" + std::to_string(disk.offset));
  std::string dos_dir = disk.dir.empty() ? "C:\\" : "C:\\" + disk.dir + "\\";
  std::string make_dir = disk.dir.empty() ? "-" : "C:\\" + disk.dir;

  // Both sides get the names to write; reading back, both find them on the image.
  std::vector<std::string> write_ours = {self,       "--copy", report,  "C=" + ours,
                                         "D=" + src, "D:\\",   dos_dir, make_dir};
  write_ours.insert(write_ours.end(), names.begin(), names.end());
  std::vector<std::string> read_ours = {self,        "--copy", report, "C=" + ours,
                                        "D=" + back, dos_dir,  "D:\\", "-"};
  // mcopy, then the image on the medium, as ours leaves it.
  std::string mcopy = "mcopy -m -i '" + at + "'";
  for (const std::string& n : names) mcopy += " '" + src + "/" + n + "'";
  std::vector<std::string> write_theirs = {
      "sh", "-c", mcopy + " '::/" + disk.dir + "' && sync '" + theirs + "'"};
  std::vector<std::string> read_theirs = {
      "mcopy",   "-n", "-m", "-i", at, "::/" + (disk.dir.empty() ? "" : disk.dir + "/") + "*",
      their_back};

  std::vector<double> times[4];  // ours writing, theirs writing, ours reading, theirs reading
  long long moved[2] = {0, 0};   // image bytes of our writing and reading
  for (int round = 0; round < rounds; ++round) {
    WriteFile(ours, disk.blank);
    WriteFile(theirs, disk.blank);
    if (std::system(("rm -rf '" + back + "' '" + their_back + "' && mkdir -p '" + back + "' '" +
                     their_back + "'")
                        .c_str()) != 0)
      return 2;
    if (!disk.dir.empty() && bench::TimeProcess({"mmd", "-i", at, "::/" + disk.dir}) < 0) {
      std::fprintf(stderr, "mmd failed\n");
      return 1;
    }
    // Which side goes first alternates, so that neither always meets a warmer cache.
    for (int step = 0; step < 4; ++step) {
      int side = (step & 2) | ((step & 1) ^ (round & 1));  // writing both, then reading both
      bool our_side = (side & 1) == 0;
      bool reading = (side & 2) != 0;
      const std::vector<std::string>& argv =
          reading ? (our_side ? read_ours : read_theirs) : (our_side ? write_ours : write_theirs);
      double t = bench::TimeProcess(argv);
      if (t < 0) {
        std::fprintf(stderr, "%s failed in round %d\n", argv[0].c_str(), round + 1);
        return 1;
      }
      times[side].push_back(t);
      if (our_side) moved[reading ? 1 : 0] = ReportedBytes(report);
    }
  }
  if (testing_support::ReadFile(back + "/" + names.back()) !=
      testing_support::ReadFile(src + "/" + names.back())) {
    std::fprintf(stderr, "the files read back differ from the ones written\n");
    return 1;
  }
  double data = static_cast<double>(files) * bytes;
  double wo = bench::Median(times[0]);
  double wt = bench::Median(times[1]);
  double ro = bench::Median(times[2]);
  double rt = bench::Median(times[3]);
  std::printf("%d files of %d bytes onto a blank %s (medians of %d rounds):\n", files, bytes,
              disk.what, rounds);
  std::printf("  mcopy -m, sync      %8.2f ms\n", wt * 1000);
  std::printf("  the disk services   %8.2f ms   %.2fx the time\n", wo * 1000, wo / wt);
  std::printf("  image bytes read and written %lld for %.0f data bytes: %.2fx\n", moved[0], data,
              static_cast<double>(moved[0]) / data);
  std::printf("read back into a host directory:\n");
  std::printf("  mcopy -n -m         %8.2f ms\n", rt * 1000);
  std::printf("  the disk services   %8.2f ms   %.2fx the time\n", ro * 1000, ro / rt);
  std::printf("  image bytes read %lld: %.2fx the data\n", moved[1],
              static_cast<double>(moved[1]) / data);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--copy") return CopyMain(argc, argv);
  std::string self = std::filesystem::canonical("/proc/self/exe").string();
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  int scale = argc > 2 ? std::atoi(argv[2]) : 1;  // a smaller run: files / scale
  testing_support::TempDir temp;
  if (temp.Path().empty() || rounds < 1 || scale < 1) return 2;
  std::vector<std::uint8_t> floppy = pc::fat::FormatFloppy(pc::FloppyFormat::k1440K, 1);
  std::optional<pc::fat::BlankDisk> hd = pc::fat::FormatHardDisk(20u << 20, 1);
  if (!hd) return 2;
  std::string hd_bytes(hd->head.begin(), hd->head.end());
  hd_bytes.resize(hd->file_bytes, '\0');
  std::printf(
      "(goals: writing at most 1.5x the time of mcopy and sync, reading back at most 1.2x)\n");
  int r =
      Compare(self, temp.Path(), {"1.44M image", std::string(floppy.begin(), floppy.end()), 0, ""},
              rounds, 100 / scale, 3000);
  if (r != 0) return r;
  return Compare(
      self, temp.Path(),
      {"20M hard-disk image (into a directory)", hd_bytes, hd->layout.volume_offset, "FILES"},
      rounds, 1000 / scale, 10240);
}
