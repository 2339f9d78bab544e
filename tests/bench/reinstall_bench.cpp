// Benchmark: a whole headless re-installation from the plain distribution over an earlier one
// whose MEAL.DAT holds N records (every 10,007th the user's own), against `cat` of that file
// and the time the file system takes to free a file of its size, side by side in one run:
// whole processes started as a shell starts them, alternating rounds, medians. Every side meets
// its database as a user's disk holds one (LayDatabase), so that neither reads or frees a file
// the others never see.
//   reinstall-bench [RECORDS]   (default 1,000,000)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fooddb/food_record.h"
#include "tests/bench/timing.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs argv with its output thrown away; the exit status, or -1.
int Run(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A database as it lies on a user's disk: written long ago, so its blocks are allocated and on
// the disk, and read since, so its pages are cached as a read brings them in. Both matter to
// the sides: freeing allocated blocks takes several times as long as freeing a file still in
// delayed allocation, and reading pages cached by readahead is faster than reading those left
// by the small writes of WriteDatabase. The copy goes to a new file, since copying over an
// existing one would start its write-back at once (ext4's replace-by-truncate rule), and a
// file under write-back is freed at yet another speed.
bool LayDatabase(const fs::path& from, const fs::path& to) {
  std::error_code ignored;
  fs::remove(to, ignored);
  if (!fs::copy_file(from, to, ignored)) return false;
  int fd = open(to.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  std::vector<char> block(1 << 16);
  while (ok && read(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
  return ok;
}

bool WriteScript(const fs::path& path) {
  std::ofstream out(path);
  out << "#!/bin/sh\nexit 0\n";
  out.close();
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  return static_cast<bool>(out);
}

// The sample machine with this build's programs on its distribution disk. The sample is made
// around small stand-ins, since an optimised build's programs need not fit the sample's floppy
// layout, and the programs are put in their place afterwards.
bool MakeMachine(const fs::path& dir) {
  fs::path stand_ins = dir / "stand-ins";
  fs::create_directories(stand_ins);
  for (const char* name : {"INSTALL.EXE", "RESPACK.EXE", "LOOKUP.EXE"})
    if (!WriteScript(stand_ins / name)) return false;
  fs::path dist = KALORIX_DIST_DIR;
  if (Run({std::string(KALORIX_BIN_DIR) + "/kalorix-sample", "--programs", stand_ins.string(),
           "--extractor", (dist / "SFXSTUB.EXE").string(), (dir / "sample").string()}) != 0)
    return false;
  for (const char* name : {"INSTALL.EXE", "RESPACK.EXE", "LOOKUP.EXE"})
    fs::copy_file(dist / name, dir / "sample" / "dist" / name,
                  fs::copy_options::overwrite_existing);
  return true;
}

bool WriteDatabase(const fs::path& path, long records) {
  std::ofstream out(path, std::ios::binary);
  fooddb::FoodRecord r;
  r.bytes[0] = 5;
  std::copy_n("apple", 5, r.bytes.begin() + 1);
  for (long i = 0; i < records; ++i) {
    r.bytes[fooddb::kUserCreatedOffset] = (i % 10007 == 0) ? 1 : 0;
    fooddb::SetRecordNumber(r, static_cast<std::uint16_t>(i));
    out.write(reinterpret_cast<const char*>(r.bytes.data()), fooddb::kFoodRecordBytes);
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  testing_support::TempDir temp;
  if (temp.Path().empty()) return 2;
  fs::path dir = temp.Path();
  fs::path written = dir / "WRITTEN.DAT";
  fs::path database = dir / "MEAL.DAT";
  if (!MakeMachine(dir) || !WriteDatabase(written, records) || !LayDatabase(written, database)) {
    std::fprintf(stderr, "cannot make the machine in %s\n", dir.c_str());
    return 2;
  }
  fs::path keys = dir / "keys";
  std::ofstream(keys) << "Enter y Enter  Y Y Y Y Y Y Y Y Y Y Y  x x\n";
  std::uintmax_t dist_bytes = fs::file_size(dir / "sample" / "dist" / "MEAL.DAT");
  long user_records = records > 0 ? (records - 1) / 10007 + 1 : 0;

  // Whole processes from the shell, alternating rounds, medians. What a round needs before it
  // (a fresh hard disk, a file to free, warm caches) is made outside the timed part.
  std::vector<std::string> install_run = {std::string(KALORIX_BIN_DIR) + "/kalorix-pc",
                                          "--drive",
                                          "A=" + (dir / "sample" / "dist").string() + ":1.44M",
                                          "--drive",
                                          "C=" + (dir / "hd").string(),
                                          "--cd",
                                          "A:\\",
                                          "--keys",
                                          keys.string(),
                                          "--transcript",
                                          (dir / "run.jsonl").string(),
                                          "A:\\INSTALL.EXE"};
  std::vector<bench::Side> sides = {
      {"cat MEAL.DAT > /dev/null",
       [&] {
         return bench::TimeProcess({"cat", database.string()});
       },
       {}},
      // As the copier frees the old database: an open that truncates it.
      {"freeing a file that size",
       [&] {
         fs::path scratch = dir / "OLD.DAT";
         if (!LayDatabase(database, scratch)) return -1.0;
         auto start = std::chrono::steady_clock::now();
         int fd = open(scratch.c_str(), O_RDWR | O_TRUNC);
         if (fd < 0) return -1.0;
         close(fd);
         double seconds = Seconds(start);
         fs::remove(scratch);
         return seconds;
       },
       {}},
      {"whole re-installation",
       [&] {
         fs::path hd = dir / "hd";
         fs::remove_all(hd);
         fs::copy(dir / "sample" / "hd", hd, fs::copy_options::recursive);
         // A new transcript each round, as a user's run writes one.
         fs::remove(dir / "run.jsonl");
         if (!LayDatabase(database, hd / "DIET" / "MEAL.DAT")) return -1.0;
         double seconds = bench::TimeProcess(install_run);
         std::uintmax_t got = fs::file_size(hd / "DIET" / "MEAL.DAT");
         if (got != dist_bytes + static_cast<std::uintmax_t>(user_records) * 116) {
           std::fprintf(stderr, "the re-installation left MEAL.DAT at %ju bytes\n", got);
           return -1.0;
         }
         return seconds;
       },
       {}}};
  if (!bench::Alternate(8, &sides)) return 1;
  std::printf("re-installation over a %ld-record MEAL.DAT, medians of 8 alternating rounds:\n",
              records);
  for (const bench::Side& side : sides) bench::PrintSide(side);
  double cat = bench::Median(sides[0].times);
  double free_file = bench::Median(sides[1].times);
  double install = bench::Median(sides[2].times);
  std::printf("  the re-installation takes %.2fx cat beyond the freeing (goal: at most 1.6x)\n",
              (install - free_file) / cat);
  return 0;
}
