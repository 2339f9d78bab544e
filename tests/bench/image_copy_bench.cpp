// Benchmark: many small files onto a blank 1.44M disk image through the disk services against
// `mcopy -m` of the same files, and read back against `mcopy -n -m`, with the bytes the
// services moved in image reads and writes. Each side runs in a process of its own (ours forked
// from here, mounting the image and copying as a machine's program would; mcopy started), from
// a blank image each round.
// The same for 1,000 files of 10 KB onto a blank 20M hard-disk image.
//   image-copy-bench [ROUNDS [SCALE]]   (default 10 rounds; SCALE divides the file counts)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/fat_disk.h"
#include "platform/dos/fat_volume.h"
#include "platform/machine/machine.h"
#include "tests/support/files.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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

struct Outcome {
  double seconds = 0;
  long long image_bytes = 0;
  bool ok = false;
};

// Ours in a forked process: mount, copy, report the image bytes through a pipe. Like mcopy,
// which is given the names, the copy onto the image is given them too; the copy back finds
// them on the image, as mcopy does with "::/*".
Outcome Ours(const std::vector<std::string>& drives, const std::string& from, const std::string& to,
             const std::vector<std::string>& names, const std::string& make_dir = "") {
  int report[2];
  if (pipe(report) != 0) return {};
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    pc::UseLocalMachine(pc::kColourMode);
    std::string error;
    long long bytes = -1;
    if (pc::ConfigureDrives(drives, "", &error) &&
        (make_dir.empty() || pc::MakeDir(make_dir) == pc::kDiskOk) && CopyAll(from, to, names))
      bytes = pc::disk_internal::ImageBytesMoved();
    ssize_t n = write(report[1], &bytes, sizeof bytes);
    _exit(n == sizeof bytes && bytes >= 0 ? 0 : 1);
  }
  close(report[1]);
  Outcome o;
  long long bytes = -1;
  ssize_t n = read(report[0], &bytes, sizeof bytes);
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.seconds = Since(start);
  o.image_bytes = bytes;
  o.ok = n == sizeof bytes && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return o;
}

Outcome Theirs(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.seconds = Since(start);
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return o;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One disk of the comparison: a blank image's bytes, and where its volume starts.
struct Disk {
  const char* what;
  std::string blank;
  std::uint64_t offset = 0;
  std::string dir;  // the files go into this directory (made first), else into the root
};

int Compare(const std::string& dir, const Disk& disk, int rounds, int files, int bytes) {
  std::string src = dir + "/src";
  std::string back = dir + "/back";
  std::string their_back = dir + "/their-back";
  if (std::system(("rm -rf '" + src + "' '" + back + "' '" + their_back + "' && mkdir -p '" + src +
                   "' '" + back + "' '" + their_back + "'")
                      .c_str()) != 0)
    return 2;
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
  std::string at = theirs + (disk.offset == 0 ? "" : "@@" + std::to_string(disk.offset));

  std::vector<double> write_ours, write_theirs, read_ours, read_theirs;
  long long write_bytes = 0;
  long long read_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    WriteFile(ours, disk.blank);
    WriteFile(theirs, disk.blank);
    std::vector<std::string> mcopy = {"mcopy", "-m", "-i", at};
    for (const std::string& n : names) mcopy.push_back(src + "/" + n);
    mcopy.push_back("::/" + disk.dir);
    std::string dos_dir = disk.dir.empty() ? "C:\\" : "C:\\" + disk.dir + "\\";
    std::string make_dir = disk.dir.empty() ? "" : "C:\\" + disk.dir;
    auto theirs_write = [&] {
      if (!disk.dir.empty() && !Theirs({"mmd", "-i", at, "::/" + disk.dir}).ok) return Outcome{};
      return Theirs(mcopy);
    };
    // Alternating which side goes first, so that neither always meets a warmer cache.
    Outcome w_ours;
    Outcome w_theirs;
    if (round % 2 == 0) {
      w_ours = Ours({"C=" + ours, "D=" + src}, "D:\\", dos_dir, names, make_dir);
      w_theirs = theirs_write();
    } else {
      w_theirs = theirs_write();
      w_ours = Ours({"C=" + ours, "D=" + src}, "D:\\", dos_dir, names, make_dir);
    }
    std::string their_files = "::/" + (disk.dir.empty() ? "" : disk.dir + "/") + "*";
    std::vector<std::string> mread = {"mcopy", "-n", "-m", "-i", at, their_files, their_back};
    Outcome r_ours = Ours({"C=" + ours, "D=" + back}, dos_dir, "D:\\", {});
    Outcome r_theirs = Theirs(mread);
    if (!w_ours.ok || !w_theirs.ok || !r_ours.ok || !r_theirs.ok) {
      std::fprintf(stderr, "a copy failed (ours %d/%d, mcopy %d/%d)\n", w_ours.ok, r_ours.ok,
                   w_theirs.ok, r_theirs.ok);
      return 1;
    }
    write_ours.push_back(w_ours.seconds);
    write_theirs.push_back(w_theirs.seconds);
    read_ours.push_back(r_ours.seconds);
    read_theirs.push_back(r_theirs.seconds);
    write_bytes = w_ours.image_bytes;
    read_bytes = r_ours.image_bytes;
  }
  if (testing_support::ReadFile(back + "/" + names.back()) !=
      testing_support::ReadFile(src + "/" + names.back())) {
    std::fprintf(stderr, "the files read back differ from the ones written\n");
    return 1;
  }
  double data = static_cast<double>(files) * bytes;
  double wo = Median(write_ours);
  double wt = Median(write_theirs);
  double ro = Median(read_ours);
  double rt = Median(read_theirs);
  std::printf("%d files of %d bytes onto a blank %s (medians of %d rounds):\n", files, bytes,
              disk.what, rounds);
  std::printf("  mcopy -m            %8.2f ms\n", wt * 1000);
  std::printf("  the disk services   %8.2f ms   %.2fx the time\n", wo * 1000, wo / wt);
  std::printf("  image bytes read and written %lld for %.0f data bytes: %.2fx\n", write_bytes, data,
              static_cast<double>(write_bytes) / data);
  std::printf("read back into a host directory:\n");
  std::printf("  mcopy -n -m         %8.2f ms\n", rt * 1000);
  std::printf("  the disk services   %8.2f ms   %.2fx the time (goal: at most 1.0x)\n", ro * 1000,
              ro / rt);
  std::printf("  image bytes read %lld: %.2fx the data\n", read_bytes,
              static_cast<double>(read_bytes) / data);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
      "(goals: onto the floppy at most 1.2x the time and 3x the data bytes; onto the hard "
      "disk at most 1.0x the time)\n");
  int r = Compare(temp.Path(), {"1.44M image", std::string(floppy.begin(), floppy.end()), 0, ""},
                  rounds, 100 / scale, 3000);
  if (r != 0) return r;
  return Compare(
      temp.Path(),
      {"20M hard-disk image (into a directory)", hd_bytes, hd->layout.volume_offset, "FILES"},
      rounds, 1000 / scale, 10240);
}
