// Timing of whole processes and alternating rounds for the benchmarks.
#include "tests/bench/timing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

extern char** environ;

namespace bench {
namespace {

// Seconds on the monotonic clock, which setting the system time does not move; only differences
// between two calls mean anything.
double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

double TimeProcess(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These redirections take effect in the child alone; the benchmark keeps its own streams.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  double start = Now();
  // posix_spawnp returns an error number instead of setting errno, so anything but 0 means
  // failure.
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait, which then returns -1; waiting again keeps the child's whole
  // run in the time.
  while (waitpid(pid, &status, 0) < 0) {
  }
  double seconds = Now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

bool Alternate(int rounds, std::vector<Side>* sides) {
  for (int round = 0; round < rounds; ++round) {
    for (Side& side : *sides) {
      double t = side.run();
      // Stops at once; times already gathered stay, so sides may then hold different numbers of
      // them.
      if (t < 0) {
        std::fprintf(stderr, "%s failed in round %d\n", side.label.c_str(), round + 1);
        return false;
      }
      side.times.push_back(t);
    }
  }
  return true;
}

// Sorts its own copy, so the caller's times keep their round order. An even count averages the
// middle two: 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  std::size_t n = times.size();
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

void PrintSide(const Side& side) {
  // Needs at least one time, since both iterators are dereferenced below.
  auto [lo, hi] = std::minmax_element(side.times.begin(), side.times.end());
  std::printf("  %-34s %9.2f ms  (%.2f .. %.2f)\n", side.label.c_str(), Median(side.times) * 1e3,
              *lo * 1e3, *hi * 1e3);
}

}  // namespace bench
