// Benchmark: respack converting a MEAL.DAT of N records, headless and on a pseudo-terminal,
// against `cat` of the file and a plain buffered converter (116-byte records in, 3-byte entries
// out, nothing shown) on the same file, side by side in one run. Also the bytes sent to the
// terminal. Speeds are given as the other side's time over respack's (1.00x: as fast).
//   respack_bench [RECORDS [SECONDS]]   (default 1,000,000 records; each run may take SECONDS,
//                                        default 600, before the benchmark gives up on it)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// The system's cat of the file, its output thrown away.
double Cat(const std::string& dir) {
  std::string file = dir + "/MEAL.DAT";
  double start = NowSeconds();
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = NowSeconds() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double RunHeadless(const std::string& dir) {
  std::string keys = dir + "/keys";
  std::FILE* k = std::fopen(keys.c_str(), "w");
  if (k == nullptr) return -1;
  std::fputs("x\n", k);
  std::fclose(k);
  std::string runner = testterm::BinPath("kalorix-pc");
  std::string program = testterm::BinPath("kalorix-respack");
  std::string drive = "C=" + dir + "/c";
  double start = NowSeconds();
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execl(runner.c_str(), runner.c_str(), "--keys", keys.c_str(), "--drive", drive.c_str(), "--cd",
          "C:\\", program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (NowSeconds() - start > g_run_seconds) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::fprintf(stderr, "the headless run took longer than %.0f s\n", g_run_seconds);
      return -1;
    }
    usleep(2000);
  }
  double seconds = NowSeconds() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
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

double Best(const std::vector<double>& runs) {
  double best = 1e30;
  for (double r : runs) {
    if (r < 0) return -1;
    if (r < best) best = r;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (argc > 2) g_run_seconds = std::atof(argv[2]);
  testing_support::TempDir temp;
  if (temp.Path().empty()) return 2;
  const std::string& dir = temp.Path();
  std::string c = dir + "/c";
  mkdir(c.c_str(), 0755);
  if (!WriteDatabase(c + "/MEAL.DAT", records)) return 2;

  // Five rounds, the best of each kind counts (the file is in the page cache by then).
  std::vector<double> cat, plain, headless, terminal;
  std::size_t bytes = 0;
  std::size_t whole_run = 0;
  for (int round = 0; round < 5; ++round) {
    cat.push_back(Cat(c));
    plain.push_back(PlainConvert(c));
    headless.push_back(RunHeadless(dir));
    terminal.push_back(RunOnTerminal(dir, &bytes, &whole_run));
    if (headless.back() < 0 || terminal.back() < 0) break;  // broken: no more rounds
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  double k = Best(cat), p = Best(plain), h = Best(headless), t = Best(terminal);
  if (k <= 0 || p <= 0 || h <= 0 || t <= 0) {
    std::fprintf(stderr, "a run failed (cat %.3f, plain %.3f, headless %.3f, terminal %.3f)\n", k,
                 p, h, t);
    return 1;
  }
  std::printf("%ld records, best of 5:\n", records);
  std::printf("  cat of MEAL.DAT         %8.3f s\n", k);
  std::printf("  plain converter         %8.3f s\n", p);
  std::printf("  respack headless        %8.3f s   %.2fx cat, %.2fx the plain converter\n", h,
              k / h, p / h);
  std::printf(
      "  respack on a terminal   %8.3f s   %.2fx cat, %.2fx the plain converter (goal: at least "
      "0.35x cat)\n"
      "  bytes sent to the terminal: %zu until the closing text, %zu in the whole run (goal: at "
      "most 7 KB)\n",
      t, k / t, p / t, bytes, whole_run);
  return 0;
}
