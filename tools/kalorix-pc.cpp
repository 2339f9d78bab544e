// kalorix-pc: starts a program on a new virtual PC, in the terminal or headless.
#include <cstdio>

#include "tools/runner/options.h"
#include "tools/runner/session.h"

int main(int argc, char** argv) {
  runner::RunnerOptions options;
  std::string error;
  if (!runner::ParseRunnerOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "kalorix-pc: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(runner::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("kalorix-pc " KALORIX_VERSION);
    return 0;
  }
  return runner::RunMachine(options);
}
