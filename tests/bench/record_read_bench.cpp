// Benchmark: reading a file of 116-byte records one record at a time against reading it in
// 64 KiB blocks, both through the disk services, in one run: alternating rounds, medians.
//   record-read-bench [RECORDS]   (default 1,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/machine/machine.h"
#include "tests/bench/timing.h"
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
  // Drive C is the temporary directory, so the plain name MEAL.DAT used below refers to a file in
  // there.
  if (!pc::ConfigureDrives({"C=" + dir}, "C:\\", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  constexpr std::uint32_t kRecordBytes = 116;
  pc::DiskFile f;
  std::vector<std::uint8_t> record(kRecordBytes, 0x42);
  // The record size given at open or create is the unit of later counts: a count of 1 here writes
  // 116 bytes.
  if (pc::CreateFile("MEAL.DAT", kRecordBytes, &f) != pc::kDiskOk) return 2;
  for (long i = 0; i < records; ++i) {
    // Byte 103 holds the low eight bits of the index, so it varies between neighbours and repeats
    // every 256 records: record 256 holds 0 again.
    record[103] = static_cast<std::uint8_t>(i);
    pc::WriteRecords(f, record.data(), 1, nullptr);
  }
  pc::CloseFile(&f);

  // The two alternate, ten rounds each, medians (the file is in the page cache).
  unsigned long checksum = 0;
  // Both sides share f, record and checksum by reference. That works because Alternate runs one
  // side at a time and each closes f before the next opens it.
  std::vector<bench::Side> sides = {
      {"64 KiB blocks",
       [&] {
         auto start = std::chrono::steady_clock::now();
         std::vector<std::uint8_t> block(65536);
         // With a record size of 1 the count is in bytes, so a block need not end on a record
         // boundary.
         pc::OpenFileReadOnly("MEAL.DAT", 1, &f);
         for (;;) {
           std::uint32_t got = 0;
           // The last block may be short. A million records are 116,000,000 bytes: 1,770 full
           // blocks, then one of 1,280 bytes, then a read that gets 0 and ends the loop.
           if (pc::ReadRecords(f, block.data(), 65536, &got) != pc::kDiskOk || got == 0) break;
           checksum += block[0];
         }
         pc::CloseFile(&f);
         return Seconds(start);
       },
       {}},
      {"record by record",
       [&] {
         auto start = std::chrono::steady_clock::now();
         pc::OpenFileReadOnly("MEAL.DAT", kRecordBytes, &f);
         // Two service calls per record, the end test and the read, so a million records cost
         // about two million calls against under two thousand for the blocks.
         for (;;) {
           bool end = false;
           pc::AtEndOfFile(f, &end);
           if (end) break;
           if (pc::ReadRecords(f, record.data(), 1, nullptr) != pc::kDiskOk) break;
           checksum += record[103];
         }
         pc::CloseFile(&f);
         return Seconds(start);
       },
       {}}};
  if (!bench::Alternate(10, &sides)) return 1;
  std::printf("%ld records of %u bytes, medians of 10 alternating rounds:\n", records,
              kRecordBytes);
  for (const bench::Side& side : sides) bench::PrintSide(side);
  std::printf("  record by record takes %.2fx the block reads (checksum %lu)\n",
              bench::Median(sides[1].times) / bench::Median(sides[0].times), checksum);
  return 0;
}
