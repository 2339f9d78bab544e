// Measures what the terminal costs a program that updates a counter many times: the same run
// headless and on a pseudo-terminal read by libvterm, time and bytes sent side by side.
//   terminal_bench [COUNT]   (default 1000000)
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/frontend/pty_terminal.h"
#include "tests/support/files.h"

namespace {

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Seconds for a headless run, or a negative number when it failed.
double RunHeadless(const std::string& count) {
  testing_support::TempDir dir;
  if (dir.Path().empty()) return -1;
  std::string keys = dir.File("keys");
  dir.Write("keys", "x\n");
  double start = NowSeconds();
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::string runner = testterm::BinPath("kalorix-pc");
    std::string probe = testterm::BinPath("screen-probe");
    execl(runner.c_str(), runner.c_str(), "--keys", keys.c_str(), probe.c_str(), "counter",
          count.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = NowSeconds() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string count = argc > 1 ? argv[1] : "1000000";
  double headless = RunHeadless(count);

  testterm::PtyTerminal t(25, 80);
  double start = NowSeconds();
  if (!t.Start(
          {testterm::BinPath("kalorix-pc"), testterm::BinPath("screen-probe"), "counter", count},
          {})) {
    std::fprintf(stderr, "cannot start on a pseudo-terminal\n");
    return 1;
  }
  // Until the screen shows the final count (the program then waits for a key).
  std::string final_count = std::string(count.size() < 8 ? 8 - count.size() : 0, ' ') + count;
  bool final_shown = t.WaitForText(0, final_count, 600000);
  double terminal = NowSeconds() - start;
  std::size_t bytes = t.Output().size();
  t.Write("x");
  int status = t.WaitExit();
  if (headless < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !final_shown) {
    std::fprintf(stderr, "a run failed (headless %.3f s, terminal status %d, final count %s)\n",
                 headless, status, final_shown ? "shown" : "not shown");
    return 1;
  }
  std::printf("counter to %s: headless %.3f s; on a terminal %.3f s, %zu bytes sent\n",
              count.c_str(), headless, terminal, bytes);
  return 0;
}
