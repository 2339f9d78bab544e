// Benchmark: the installer's copier against the system's cp on the same warm file, and its
// search for user-created records against reading the same database in 64 KiB blocks; the
// sides alternate, medians count.
//   install-bench [MIB [RECORDS]]   (default 256 MiB and 1,000,000 records)
#include <fcntl.h>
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
#include "tests/bench/timing.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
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
  // The two alternate, so that a busy moment of the machine falls on both alike; medians.
  std::vector<bench::Side> copy = {
      {"cp", [&] {
         fs::remove(dir / "DIET" / "CP.DOC");
         return bench::TimeProcess({"cp", (dir / "DIST" / "GUIDES3.DOC").string(),
                                    (dir / "DIET" / "CP.DOC").string()});
       },
       {}},
      {"CopyFile", [&] {
         // A fresh target each time, so no overwrite question is asked.
         fs::remove(dir / "DIET" / "GUIDES3.DOC");
         auto start = std::chrono::steady_clock::now();
         install::CopyResult result = install::CopyFile(run, "C:\\DIET\\GUIDES3.DOC");
         double seconds = Seconds(start);
         return result.outcome == install::CopyOutcome::kCopied ? seconds : -1.0;
       },
       {}}};
  if (!bench::Alternate(5, &copy)) return 1;
  double mb = static_cast<double>(mib);
  double cp = bench::Median(copy[0].times);
  double ours = bench::Median(copy[1].times);
  std::printf("copy of a %ld MiB file, medians of 5 alternating rounds:\n", mib);
  for (const bench::Side& side : copy) bench::PrintSide(side);
  std::printf("  CopyFile %.1f MiB/s, cp %.1f MiB/s: %.2fx cp's throughput (goal: at least 0.8x)\n",
              mb / ours, mb / cp, cp / ours);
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
  // Alternating too, for the same reason; medians of 10.
  std::vector<bench::Side> search = {
      {"64 KiB blocks", [&] {
         auto start = std::chrono::steady_clock::now();
         ReadInBlocks(dir / "DIET" / "MEAL.DAT", &checksum);
         return Seconds(start);
       },
       {}},
      {"CollectUserRecords", [&] {
         run.state.UserRecordCount = 0;
         auto start = std::chrono::steady_clock::now();
         install::StepResult r = install::CollectUserRecords(run, "C:\\DIET\\");
         double seconds = Seconds(start);
         return r == install::StepResult::kDone ? seconds : -1.0;
       },
       {}}};
  if (!bench::Alternate(10, &search)) return 1;
  std::printf("search of a %ld-record database, medians of 10 alternating rounds:\n", records);
  for (const bench::Side& side : search) bench::PrintSide(side);
  std::printf("  the search takes %.2fx the block read (goal: at most 1.3x); %u kept\n",
              bench::Median(search[1].times) / bench::Median(search[0].times),
              run.state.UserRecordCount);
  return checksum == 0xFFFFFFFF ? 1 : 0;
}
