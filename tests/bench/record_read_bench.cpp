// Benchmark: reading a file of 116-byte records one record at a time against reading it in
// 64 KiB blocks, both through the disk services, in one run.
//   record-read-bench [RECORDS]   (default 1,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/machine/machine.h"
#include "tests/support/files.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  testing_support::TempDir temp;
  if (temp.Path().empty()) return 2;
  const std::string& dir = temp.Path();
  pc::UseLocalMachine(pc::kColourMode);
  std::string error;
  if (!pc::ConfigureDrives({"C=" + dir}, "C:\\", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  constexpr std::uint32_t kRecordBytes = 116;
  pc::DiskFile f;
  std::vector<std::uint8_t> record(kRecordBytes, 0x42);
  if (pc::CreateFile("MEAL.DAT", kRecordBytes, &f) != pc::kDiskOk) return 2;
  for (long i = 0; i < records; ++i) {
    record[103] = static_cast<std::uint8_t>(i);
    pc::WriteRecords(f, record.data(), 1, nullptr);
  }
  pc::CloseFile(&f);

  // Each pass is run three times; the best time counts (the file is in the page cache).
  double by_record = 1e9;
  double by_block = 1e9;
  unsigned long checksum = 0;
  for (int pass = 0; pass < 3; ++pass) {
    auto start = std::chrono::steady_clock::now();
    pc::OpenFileReadOnly("MEAL.DAT", kRecordBytes, &f);
    for (;;) {
      bool end = false;
      pc::AtEndOfFile(f, &end);
      if (end) break;
      if (pc::ReadRecords(f, record.data(), 1, nullptr) != pc::kDiskOk) break;
      checksum += record[103];
    }
    pc::CloseFile(&f);
    double t = Seconds(start);
    if (t < by_record) by_record = t;

    start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> block(65536);
    pc::OpenFileReadOnly("MEAL.DAT", 1, &f);
    for (;;) {
      std::uint32_t got = 0;
      if (pc::ReadRecords(f, block.data(), 65536, &got) != pc::kDiskOk || got == 0) break;
      checksum += block[0];
    }
    pc::CloseFile(&f);
    t = Seconds(start);
    if (t < by_block) by_block = t;
  }
  std::printf("%ld records of %u bytes\n", records, kRecordBytes);
  std::printf("record by record: %8.3f ms\n", by_record * 1000);
  std::printf("64 KiB blocks:    %8.3f ms\n", by_block * 1000);
  std::printf("ratio:            %8.2f (checksum %lu)\n", by_record / by_block, checksum);
  return 0;
}
