// Benchmark: a self-extracting archive unpacked on the machine, side by side in one run with the
// system's tools on the same files.
//   extract-bench files [COUNT...]   COUNT files of 10 KB (default 1000 3000) against
//                                    `cp -p -r SRC/. DST` into an empty directory, and the same
//                                    followed by `sync -f DST` (the archive's end makes its files
//                                    durable): whole processes, alternating rounds, medians
//   extract-bench memory [MB...]     archives of MB files of 1 MiB (default 10 30 60): the peak
//                                    memory of the run against `cat` of the archive
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/bench/timing.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// Runs argv with its output thrown away; the exit status, or -1. Spawned, not forked, so that
// the child's peak memory is its own and not a copy of this process's.
int Run(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The peak resident memory, in KiB, of the largest process a run of argv had (the runner, the
// program, its children), measured from a process of its own so that earlier runs do not count.
long PeakKib(const std::vector<std::string>& args, int* status) {
  int report[2];
  if (pipe(report) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    long peak = Run(args) == 0 ? 0 : -1;
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    if (peak == 0) peak = usage.ru_maxrss;
    ssize_t ignored = write(report[1], &peak, sizeof peak);
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  long peak = -1;
  if (read(report[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
  close(report[0]);
  waitpid(pid, nullptr, 0);
  *status = peak < 0 ? 1 : 0;
  return peak;
}

std::string Bin(const char* name) { return std::string(KALORIX_BIN_DIR) + "/" + name; }

// Files of `bytes` bytes each, distinct contents, an old date; their paths.
std::vector<std::string> MakeFiles(const fs::path& dir, long count, std::size_t bytes) {
  fs::create_directories(dir);
  std::vector<std::string> paths;
  std::string content(bytes, '\0');
  for (long i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < bytes; ++j)
      content[j] = static_cast<char>((j * 31 + static_cast<std::size_t>(i) * 7) & 0xFF);
    char name[32];
    std::snprintf(name, sizeof name, "F%07ld.DAT", i);
    fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    paths.push_back(path.string());
  }
  return paths;
}

bool Pack(const fs::path& archive, const std::vector<std::string>& files) {
  std::vector<std::string> args = {Bin("kalorix-archive"),
                                   (fs::path(KALORIX_DIST_DIR) / "SFXSTUB.EXE").string(),
                                   archive.string()};
  args.insert(args.end(), files.begin(), files.end());
  return Run(args) == 0;
}

// The runner starting the archive A:\KLX.EXE to unpack into C:\ (the directory `out`).
std::vector<std::string> Unpack(const fs::path& dir, const fs::path& out) {
  return {Bin("kalorix-pc"),
          "--drive",
          "A=" + (dir / "arc").string(),
          "--drive",
          "C=" + out.string(),
          "--cd",
          "A:\\",
          "--keys",
          (dir / "keys").string(),
          "--transcript",
          (dir / "run.jsonl").string(),
          "A:\\KLX.EXE",
          "C:\\"};
}

bool SameFiles(const std::vector<std::string>& files, const fs::path& out) {
  std::size_t n = static_cast<std::size_t>(std::distance(fs::directory_iterator(out), {}));
  if (n != files.size()) return false;
  for (std::size_t i : {std::size_t{0}, files.size() / 2, files.size() - 1}) {
    fs::path made = out / fs::path(files[i]).filename();
    if (!fs::exists(made) || fs::file_size(made) != fs::file_size(files[i])) return false;
  }
  return true;
}

int ManyFiles(const fs::path& dir, std::vector<long> counts) {
  if (counts.empty()) counts = {1000, 3000};
  std::vector<double> ours_times;
  std::printf(
      "archives of 10 KB files unpacked into an empty directory, medians of 8 alternating "
      "rounds:\n");
  for (long count : counts) {
    fs::path src = dir / ("src" + std::to_string(count));
    std::vector<std::string> files = MakeFiles(src, count, 10240);
    fs::create_directories(dir / "arc");
    if (!Pack(dir / "arc" / "KLX.EXE", files)) return 1;
    fs::path out = dir / "out";
    auto empty_out = [&] {
      fs::remove_all(out);
      fs::create_directories(out);
    };
    std::vector<bench::Side> sides = {
        {"cp -p -r SRC/. DST",
         [&] {
           empty_out();
           return bench::TimeProcess({"cp", "-p", "-r", src.string() + "/.", out.string()});
         },
         {}},
        // The same with the durability the archive's end gives its files: sync(1) of the
        // copies' file system.
        {"cp -p -r SRC/. DST; sync -f DST",
         [&] {
           empty_out();
           return bench::TimeProcess({"sh", "-c", "cp -p -r \"$0\"/. \"$1\" && sync -f \"$1\"",
                                      src.string(), out.string()});
         },
         {}},
        {"the archive on the machine",
         [&] {
           empty_out();
           double seconds = bench::TimeProcess(Unpack(dir, out));
           if (seconds >= 0 && !SameFiles(files, out)) {
             std::fprintf(stderr, "the archive did not unpack\n");
             return -1.0;
           }
           return seconds;
         },
         {}}};
    if (!bench::Alternate(8, &sides)) return 1;
    fs::remove_all(out);
    fs::remove_all(src);
    double cp = bench::Median(sides[0].times);
    double cp_synced = bench::Median(sides[1].times);
    double ours = bench::Median(sides[2].times);
    ours_times.push_back(ours);
    std::printf("  %ld files:\n", count);
    for (const bench::Side& side : sides) bench::PrintSide(side);
    std::printf(
        "  the archive: %.2fx cp's speed (goal: at least 1.2x), %.2fx that of cp and sync\n",
        cp / ours, cp_synced / ours);
  }
  for (std::size_t i = 1; i < counts.size(); ++i)
    std::printf("  %ld files took %.2fx the time of %ld (goal: at most 3.3x for 3000 and 1000)\n",
                counts[i], ours_times[i] / ours_times[0], counts[0]);
  return 0;
}

int Memory(const fs::path& dir, std::vector<long> sizes) {
  if (sizes.empty()) sizes = {10, 30, 60};
  std::printf("peak resident memory of the largest process, archives of 1 MiB files:\n");
  for (long mib : sizes) {
    fs::path src = dir / "src";
    std::vector<std::string> files = MakeFiles(src, mib, 1 << 20);
    fs::create_directories(dir / "arc");
    if (!Pack(dir / "arc" / "KLX.EXE", files)) return 1;
    fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    int status = 0;
    long ours = PeakKib(Unpack(dir, out), &status);
    if (status != 0 || !SameFiles(files, out)) {
      std::fprintf(stderr, "the archive did not unpack\n");
      return 1;
    }
    long cat = PeakKib({"cat", (dir / "arc" / "KLX.EXE").string()}, &status);
    double archive_mb = static_cast<double>(fs::file_size(dir / "arc" / "KLX.EXE")) / 1e6;
    std::printf(
        "  %5.1f MB archive: cat %6.1f MB | unpacking %6.1f MB (goal: at most 12 MB, "
        "flat)\n",
        archive_mb, static_cast<double>(cat) * 1024 / 1e6, static_cast<double>(ours) * 1024 / 1e6);
    fs::remove_all(out);
    fs::remove_all(src);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  std::vector<long> numbers;
  for (int i = 2; i < argc; ++i) numbers.push_back(std::atol(argv[i]));
  if (mode != "files" && mode != "memory") {
    std::fprintf(stderr, "usage: extract-bench files [COUNT...] | memory [MB...]\n");
    return 2;
  }
  testing_support::TempDir temp;
  if (temp.Path().empty()) return 2;
  fs::path dir = temp.Path();
  std::ofstream(dir / "keys") << "";
  return mode == "files" ? ManyFiles(dir, numbers) : Memory(dir, numbers);
}
