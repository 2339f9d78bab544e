// Benchmark: installations onto disk images as a user meets them (kalorix-pc headless, whole
// processes, alternating rounds, medians):
// - a floppy installation (the plain distribution from a 1.44M disk onto three 360K working
//   disks with two disk changes) onto new 360K disk images, against the same onto
//   directory-backed 360K disks;
// - the sample's re-installation onto its hd.img (a fresh copy each round) with the image
//   barriers on, against the same with them off (KALORIX_IMAGE_BARRIERS=off): what durability
//   costs.
//   image-install-bench [ROUNDS]   (default 15)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/bench/timing.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

struct Setting {
  fs::path bin;
  fs::path dir;
  fs::path sample;
  std::vector<std::string> Runner(const std::string& keys) const {
    return {(bin / "kalorix-pc").string(), "--keys", (dir / keys).string(), "--transcript",
            "/dev/null"};
  }
};

// The floppy installation onto three new disks, images or directories.
double FloppyInstall(const Setting& s, bool images) {
  fs::path disks = s.dir / "disks";
  fs::remove_all(disks);
  fs::create_directories(disks);
  std::string list;
  for (int i = 1; i <= 3; ++i) {
    fs::path d = disks / ("w" + std::to_string(i) + (images ? ".img" : ""));
    if (!images) fs::create_directories(d);
    list += (i > 1 ? "," : "") + d.string();
  }
  std::vector<std::string> argv = s.Runner("floppy-keys");
  argv.insert(argv.end(), {"--drive", "A=" + (s.sample / "dist").string() + ":1.44M", "--drive",
                           "B=" + list + ":360K", "--cd", "A:\\",
                           (s.sample / "dist" / "INSTALL.EXE").string()});
  return bench::TimeProcess(argv);
}

// The re-installation onto a fresh copy of the sample's hd.img, barriers on or off.
double HardDiskReinstall(const Setting& s, bool barriers) {
  fs::path hd = s.dir / "hd.img";
  fs::copy_file(s.sample / "hd.img", hd, fs::copy_options::overwrite_existing);
  // On the disk before the run, as a user's image is: the run's first barrier would write the
  // whole copy otherwise.
  int fd = open(hd.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) return -1;
  close(fd);
  std::vector<std::string> argv = s.Runner("hd-keys");
  argv.insert(argv.end(), {"--drive", "A=" + (s.sample / "dist").string() + ":1.44M", "--drive",
                           "C=" + hd.string(), "--cd", "A:\\", "A:\\INSTALL.EXE"});
  // In this process's environment, which the run inherits: no extra process on one side.
  if (!barriers) setenv("KALORIX_IMAGE_BARRIERS", "off", 1);
  double seconds = bench::TimeProcess(argv);
  unsetenv("KALORIX_IMAGE_BARRIERS");
  return seconds;
}

bool Compare(const char* what, int rounds, std::vector<bench::Side> sides, const char* goal) {
  if (!bench::Alternate(rounds, &sides)) {
    std::fprintf(stderr, "%s: a run failed\n", what);
    return false;
  }
  std::printf("%s (medians of %d alternating rounds):\n", what, rounds);
  for (const bench::Side& side : sides) bench::PrintSide(side);
  std::printf("  %.2fx the time (goal: %s)\n",
              bench::Median(sides[1].times) / bench::Median(sides[0].times), goal);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  testing_support::TempDir temp;
  if (temp.Path().empty() || rounds < 1) return 2;
  Setting s{fs::canonical("/proc/self/exe").parent_path(), temp.Path(),
            fs::path(temp.Path()) / "sm"};
  std::string make =
      (s.bin / "kalorix-sample").string() + " '" + s.sample.string() + "' >/dev/null";
  if (std::system(make.c_str()) != 0) return 2;
  std::ofstream(s.dir / "floppy-keys")
      << "Enter n Enter  {disk B 2} Enter  {disk B 3} Enter  Enter\n";
  std::ofstream(s.dir / "hd-keys") << "Enter y Enter  Y Y Y Y Y Y Y Y Y Y Y  x x\n";
  bool ok = Compare("a floppy installation onto three 360K disks", rounds,
                    {{"directory-backed disks", [&] { return FloppyInstall(s, false); }, {}},
                     {"disk images", [&] { return FloppyInstall(s, true); }, {}}},
                    "at most 1.5x");
  ok = Compare("the sample's re-installation onto hd.img", rounds,
               {{"image barriers off", [&] { return HardDiskReinstall(s, false); }, {}},
                {"image barriers on", [&] { return HardDiskReinstall(s, true); }, {}}},
               "at most 1.5x") &&
       ok;
  return ok ? 0 : 1;
}
