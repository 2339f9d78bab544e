// Benchmark: respack's start-up (over an empty MEAL.DAT) against /bin/true, and respack
// converting a MEAL.DAT of N records, headless and on a pseudo-terminal, against `cat` of the
// file and a plain buffered converter (116-byte records in, 3-byte entries out, nothing shown),
// side by side in one run; whole processes, alternating rounds, medians. Also the bytes sent to
// the terminal. Speeds are given as the other side's time over respack's (1.00x: as fast).
//   respack_bench [RECORDS [SECONDS]]   (default 1,000,000 records; each run may take SECONDS,
//                                        default 600, before the benchmark gives up on it)
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/bench/timing.h"
#include "tests/frontend/pty_terminal.h"
#include "tests/support/files.h"

namespace {

double g_run_seconds = 600;  // how long one run may take

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool WriteDatabase(const std::string& path, long records) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  unsigned char record[116] = {};
  for (long i = 0; i < records; ++i) {
    record[0] = 4;
    record[102] = static_cast<unsigned char>(i % 3 == 0);
    record[103] = static_cast<unsigned char>(i & 0xFF);
    record[104] = static_cast<unsigned char>((i >> 8) & 0xFF);
    if (std::fwrite(record, sizeof record, 1, out) != 1) break;
  }
  return std::fclose(out) == 0;
}

// The plain converter: stdio buffering, one record read and one entry written at a time.
double PlainConvert(const std::string& dir) {
  double start = NowSeconds();
  std::FILE* in = std::fopen((dir + "/MEAL.DAT").c_str(), "rb");
  std::FILE* out = std::fopen((dir + "/PLAIN.RES").c_str(), "wb");
  if (in == nullptr || out == nullptr) return -1;
  unsigned char record[116];
  while (std::fread(record, sizeof record, 1, in) == 1) {
    unsigned char entry[3] = {record[103], record[104], record[102]};
    std::fwrite(entry, sizeof entry, 1, out);
  }
  std::fclose(in);
  if (std::fclose(out) != 0) return -1;
  return NowSeconds() - start;
}

// The runner with respack on drive C: (the directory `c`), its one key from a key file, a
// transcript written: the way a user or a script starts it.
std::vector<std::string> HeadlessRun(const std::string& dir, const std::string& c) {
  return {testterm::BinPath("kalorix-pc"),
          "--drive",
          "C=" + c,
          "--cd",
          "C:\\",
          "--keys",
          dir + "/keys",
          "--transcript",
          dir + "/run.jsonl",
          testterm::BinPath("kalorix-respack")};
}

// Seconds until the terminal shows the closing text; the bytes sent until then and in the whole
// run (the key that ends it and the terminal given back included).
double RunOnTerminal(const std::string& dir, std::size_t* bytes, std::size_t* whole_run) {
  testterm::PtyTerminal t(25, 80);
  double start = NowSeconds();
  if (!t.Start({testterm::BinPath("kalorix-pc"), "--drive", "C=" + dir + "/c", "--cd", "C:\\",
                testterm::BinPath("kalorix-respack")},
               {}))
    return -1;
  int limit_ms = static_cast<int>(g_run_seconds * 1000);
  bool shown = t.WaitForText(12, "Done. Press a key", limit_ms);
  double seconds = NowSeconds() - start;
  *bytes = t.Output().size();
  if (!shown) {
    std::fprintf(stderr, "the terminal run did not finish in %.0f s\n", g_run_seconds);
    return -1;  // the terminal's destructor ends the runner
  }
  t.Write("x");
  int status = t.WaitExit(limit_ms);
  *whole_run = t.Output().size();
  return shown && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (argc > 2) g_run_seconds = std::atof(argv[2]);
  testing_support::TempDir temp;
  if (temp.Path().empty()) return 2;
  const std::string& dir = temp.Path();
  std::string c = dir + "/c";
  std::string empty = dir + "/empty";
  mkdir(c.c_str(), 0755);
  mkdir(empty.c_str(), 0755);
  temp.Write("keys", "x\n");
  if (!WriteDatabase(c + "/MEAL.DAT", records) || !WriteDatabase(empty + "/MEAL.DAT", 0)) return 2;

  // Start-up: respack over an empty database, one key, against a program that does nothing.
  std::vector<bench::Side> start = {
      {"/bin/true", [] { return bench::TimeProcess({"/bin/true"}); }, {}},
      {"respack over an empty MEAL.DAT",
       [&] { return bench::TimeProcess(HeadlessRun(dir, empty)); },
       {}}};
  if (!bench::Alternate(31, &start)) return 1;
  std::printf("start-up, medians of 31 alternating rounds:\n");
  for (const bench::Side& side : start) bench::PrintSide(side);
  std::printf("  respack takes %.2fx the time of /bin/true (goal: at most 3.0x)\n",
              bench::Median(start[1].times) / bench::Median(start[0].times));

  std::size_t bytes = 0;
  std::size_t whole_run = 0;
  std::string database = c + "/MEAL.DAT";
  std::vector<bench::Side> convert = {
      {"cat MEAL.DAT > /dev/null",
       [&] {
         return bench::TimeProcess({"cat", database});
       },
       {}},
      {"respack headless", [&] { return bench::TimeProcess(HeadlessRun(dir, c)); }, {}},
      {"plain converter (in this process)", [&] { return PlainConvert(c); }, {}},
      {"respack on a terminal", [&] { return RunOnTerminal(dir, &bytes, &whole_run); }, {}}};
  if (!bench::Alternate(8, &convert)) return 1;
  double cat = bench::Median(convert[0].times);
  std::printf("%ld records, medians of 8 alternating rounds:\n", records);
  for (const bench::Side& side : convert) bench::PrintSide(side);
  std::printf(
      "  respack headless: %.2fx cat's speed (goal: at least 0.5x); on a terminal: %.2fx\n"
      "  bytes sent to the terminal: %zu until the closing text, %zu in the whole run (goal: at "
      "most 7 KB)\n",
      cat / bench::Median(convert[1].times), cat / bench::Median(convert[3].times), bytes,
      whole_run);
  return 0;
}
