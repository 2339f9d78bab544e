// Start-up cost of a machine: kalorix-pc running a program that ends at once, against starting
// the same program binary with no machine (a bare fork and exec of /bin/true).
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double AverageRunMs(std::vector<std::string> args, int runs) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double start = NowMs();
  for (int i = 0; i < runs; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return (NowMs() - start) / runs;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::stoi(argv[1]) : 200;
  std::string bin = KALORIX_BIN_DIR;
  double bare = AverageRunMs({"/bin/true"}, runs);
  double machine = AverageRunMs(
      {bin + "/kalorix-pc", "--keys", "/dev/null", bin + "/echo-keys", "exit", "0"}, runs);
  std::printf("start and end, average of %d runs:\n", runs);
  std::printf("  bare fork+exec of /bin/true       %7.3f ms\n", bare);
  std::printf("  kalorix-pc with a trivial program %7.3f ms  (goal: under 20 ms)\n", machine);
  return 0;
}
