// Benchmark: a whole floppy installation (kalorix-pc headless, the plain distribution from a
// 1.44M disk onto three 360K working disks with two disk changes) onto new 360K disk images
// against the same onto directory-backed 360K disks.
//   image-install-bench [ROUNDS]   (default 15; best of ROUNDS each, alternating)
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

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// Runs args[0] as a child process and waits for its end. execv takes it as a path and does not
// search PATH, so callers pass full paths. The result is the child's exit status: 127 also when
// the exec fails, 128 when a signal ended it.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // execv wants writable, null-terminated char pointers. They point into this copy, which
  // therefore has to stay alive and unchanged until the exec.
  std::vector<std::string> copy = args;
  for (auto& s : copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Only standard output is discarded; what the child writes to standard error still shows.
    std::FILE* out = std::freopen("/dev/null", "w", stdout);
    (void)out;
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the child without flushing stdio buffers it
    // inherited from the parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  testing_support::TempDir temp;
  if (temp.Path().empty()) return 2;
  fs::path dir = temp.Path();
  fs::path sample = dir / "sm";
  if (Run({(bin / "kalorix-sample").string(), sample.string()}) != 0) return 2;
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before an installation reads it.
  std::ofstream(dir / "keys") << "Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  Enter\n";

  // One installation onto fresh disks, in seconds. Clearing the old disks and building the list
  // stay outside the timed part.
  auto install = [&](bool images) {
    fs::path disks = dir / "disks";
    fs::remove_all(disks);
    fs::create_directories(disks);
    std::string list;
    for (int i = 1; i <= 3; ++i) {
      fs::path d = disks / ("w" + std::to_string(i) + (images ? ".img" : ""));
      // Directories are made beforehand, while an image is only named here and does not exist yet
      // when the program starts.
      if (!images) fs::create_directories(d);
      list += (i > 1 ? "," : "") + d.string();
    }
    auto start = std::chrono::steady_clock::now();
    int status =
        Run({(bin / "kalorix-pc").string(), "--keys", (dir / "keys").string(), "--transcript",
             "/dev/null", "--drive", "A=" + (sample / "dist").string() + ":1.44M", "--drive",
             "B=" + list + ":360K", "--cd", "A:\\", (sample / "dist" / "INSTALL.EXE").string()});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) std::fprintf(stderr, "an installation ended with %d\n", status);
    return seconds;
  };
  // Larger than any real run, so the first round always replaces it.
  double on_dirs = 1e9;
  double on_images = 1e9;
  for (int i = 0; i < rounds; ++i) {
    on_dirs = std::min(on_dirs, install(false));
    on_images = std::min(on_images, install(true));
  }
  std::printf("a floppy installation onto three 360K disks (best of %d each, alternating):\n",
              rounds);
  std::printf("  directory-backed disks %8.1f ms\n", on_dirs * 1000);
  std::printf("  disk images            %8.1f ms   %.2fx the time (goal: at most 1.5x)\n",
              on_images * 1000, on_images / on_dirs);
  return 0;
}
