// Benchmark: the installer's copier against the system's cp on the same warm file, and its
// search for user-created records against reading the same database in 64 KiB blocks.
//   install-bench [MIB [RECORDS]]   (default 256 MiB and 1,000,000 records)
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
#include "install/copier.h"
#include "install/install_state.h"
#include "install/screen_prompts.h"
#include "install/user_records.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/heap.h"
#include "platform/machine/machine.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <typename F>
double Best(int runs, F f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    double t = Seconds(start);
    if (t < best) best = t;
  }
  return best;
}

void RunCp(const fs::path& from, const fs::path& to) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

void ReadInBlocks(const fs::path& file, unsigned long* checksum) {
  int fd = open(file.c_str(), O_RDONLY);
  std::vector<char> block(65536);
  ssize_t n;
  while ((n = read(fd, block.data(), block.size())) > 0)
    *checksum += static_cast<unsigned char>(block[0]);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  long mib = argc > 1 ? std::atol(argv[1]) : 256;
  long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  testing_support::TempDir temp;
  if (temp.Path().empty()) return 2;
  fs::path dir = temp.Path();
  fs::create_directories(dir / "DIST");
  fs::create_directories(dir / "DIET");
  pc::UseLocalMachine(pc::kColourMode);
  pc::Machine()->headless = 1;  // the search's pause takes no time
  std::string error;
  if (!pc::ConfigureDrives({"C=" + dir.string()}, "C:\\", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  pc::SetHeapLimitBytes(pc::kInstallerHeapBytes);

  // The copy: one big file, warm in the page cache.
  {
    std::ofstream out(dir / "DIST" / "GUIDES3.DOC", std::ios::binary);
    std::string chunk(1 << 20, 'g');
    for (long i = 0; i < mib; ++i) {
      chunk[static_cast<std::size_t>(i)] = static_cast<char>(i);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  unsigned long checksum = 0;
  ReadInBlocks(dir / "DIST" / "GUIDES3.DOC", &checksum);
  install::ScreenPrompts prompts;
  install::InstallRun run(prompts);
  run.state.SourceDir = "C:\\DIST\\";
  // The two alternate, so that a busy moment of the machine falls on both alike.
  double cp = 1e9;
  double ours = 1e9;
  for (int round = 0; round < 5; ++round) {
    fs::remove(dir / "DIET" / "CP.DOC");
    cp = std::min(cp,
                  Best(1, [&] { RunCp(dir / "DIST" / "GUIDES3.DOC", dir / "DIET" / "CP.DOC"); }));
    // A fresh target each time, so no overwrite question is asked.
    fs::remove(dir / "DIET" / "GUIDES3.DOC");
    ours = std::min(ours, Best(1, [&] {
                      install::CopyResult copy = install::CopyFile(run, "C:\\DIET\\GUIDES3.DOC");
                      if (copy.outcome != install::CopyOutcome::kCopied)
                        std::fprintf(stderr, "copy failed\n");
                    }));
  }
  double mb = static_cast<double>(mib);
  std::printf("copy of a %ld MiB file (best of 5 each, alternating):\n", mib);
  std::printf("  cp             %8.1f MiB/s\n", mb / cp);
  std::printf("  CopyFile       %8.1f MiB/s   %.2fx of cp's throughput (goal: at least 0.8x)\n",
              mb / ours, cp / ours);
  fs::remove(dir / "DIST" / "GUIDES3.DOC");
  fs::remove(dir / "DIET" / "GUIDES3.DOC");
  fs::remove(dir / "DIET" / "CP.DOC");

  // The search: a database of `records` records, a few of them the user's own.
  {
    std::ofstream out(dir / "DIET" / "MEAL.DAT", std::ios::binary);
    fooddb::FoodRecord r;
    r.bytes[0] = 5;
    std::copy_n("apple", 5, r.bytes.begin() + 1);
    for (long i = 0; i < records; ++i) {
      r.bytes[fooddb::kUserCreatedOffset] = (i % 10007 == 0) ? 1 : 0;
      fooddb::SetRecordNumber(r, static_cast<std::uint16_t>(i));
      out.write(reinterpret_cast<const char*>(r.bytes.data()), fooddb::kFoodRecordBytes);
    }
  }
  // Alternating too, for the same reason.
  double blocks = 1e9;
  double search = 1e9;
  for (int round = 0; round < 5; ++round) {
    blocks = std::min(blocks, Best(1, [&] { ReadInBlocks(dir / "DIET" / "MEAL.DAT", &checksum); }));
    search =
        std::min(search, Best(1, [&] {
                   run.state.UserRecordCount = 0;
                   if (install::CollectUserRecords(run, "C:\\DIET\\") != install::StepResult::kDone)
                     std::fprintf(stderr, "search failed\n");
                 }));
  }
  std::printf("search of a %ld-record database (best of 5 each, alternating):\n", records);
  std::printf("  64 KiB blocks      %8.1f ms\n", blocks * 1e3);
  std::printf(
      "  CollectUserRecords %8.1f ms   %.2fx the block read (goal: at most 1.5x); %u kept\n",
      search * 1e3, search / blocks, run.state.UserRecordCount);
  return checksum == 0xFFFFFFFF ? 1 : 0;
}
