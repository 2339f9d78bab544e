// Benchmark: many small files onto a blank 1.44M disk image through the disk services against
// `mcopy -m` of the same files, and read back against `mcopy -n -m`, with the bytes the
// services moved in image reads and writes. Each side runs in a process of its own (ours forked
// from here, mounting the image and copying as a machine's program would; mcopy started), from
// a blank image each round.
//   image-copy-bench [ROUNDS [FILES [BYTES]]]   (default 10 rounds of 100 files of 3,000 bytes)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/disk_internal.h"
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
             const std::vector<std::string>& names) {
  int report[2];
  if (pipe(report) != 0) return {};
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    pc::UseLocalMachine(pc::kColourMode);
    std::string error;
    long long bytes = -1;
    if (pc::ConfigureDrives(drives, "", &error) && CopyAll(from, to, names))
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

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  int files = argc > 2 ? std::atoi(argv[2]) : 100;
  int bytes = argc > 3 ? std::atoi(argv[3]) : 3000;
  testing_support::TempDir temp;
  if (temp.Path().empty() || rounds < 1 || files < 1) return 2;
  std::string src = temp.File("src");
  std::string back = temp.File("back");
  std::string their_back = temp.File("their-back");
  if (std::system(("mkdir -p '" + src + "' '" + back + "' '" + their_back + "'").c_str()) != 0)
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
  std::vector<std::uint8_t> blank = pc::fat::FormatFloppy(pc::FloppyFormat::k1440K, 1);
  std::string blank_bytes(blank.begin(), blank.end());
  std::string ours = temp.File("ours.img");
  std::string theirs = temp.File("theirs.img");

  std::vector<double> write_ours, write_theirs, read_ours, read_theirs;
  long long write_bytes = 0;
  long long read_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    WriteFile(ours, blank_bytes);
    WriteFile(theirs, blank_bytes);
    std::vector<std::string> mcopy = {"mcopy", "-m", "-i", theirs};
    for (const std::string& n : names) mcopy.push_back(src + "/" + n);
    mcopy.push_back("::/");
    // Alternating which side goes first, so that neither always meets a warmer cache.
    Outcome w_ours;
    Outcome w_theirs;
    if (round % 2 == 0) {
      w_ours = Ours({"A=" + ours, "D=" + src}, "D:\\", "A:\\", names);
      w_theirs = Theirs(mcopy);
    } else {
      w_theirs = Theirs(mcopy);
      w_ours = Ours({"A=" + ours, "D=" + src}, "D:\\", "A:\\", names);
    }
    std::vector<std::string> mread = {"mcopy", "-n", "-m", "-i", theirs, "::/*", their_back};
    Outcome r_ours = Ours({"A=" + ours, "D=" + back}, "A:\\", "D:\\", {});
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
  std::printf("%d files of %d bytes onto a blank 1.44M image (medians of %d rounds):\n", files,
              bytes, rounds);
  std::printf("  mcopy -m            %8.2f ms\n", wt * 1000);
  std::printf("  the disk services   %8.2f ms   %.2fx the time (goal: at most 1.2x)\n", wo * 1000,
              wo / wt);
  std::printf("  image bytes read and written %lld for %.0f data bytes: %.2fx (goal: at most 3x)\n",
              write_bytes, data, static_cast<double>(write_bytes) / data);
  std::printf("read back into a host directory:\n");
  std::printf("  mcopy -n -m         %8.2f ms\n", rt * 1000);
  std::printf("  the disk services   %8.2f ms   %.2fx the time (goal: at most 1.0x)\n", ro * 1000,
              ro / rt);
  std::printf("  image bytes read %lld: %.2fx the data\n", read_bytes,
              static_cast<double>(read_bytes) / data);
  return 0;
}
