// kalorix-pc: starts a program on a new virtual PC, in the terminal or headless.
#include <cstdio>

#include "platform/dos/disk.h"
#include "platform/dos/disk_image.h"
#include "platform/machine/machine.h"

#include "tools/runner/options.h"
#include "tools/runner/session.h"

int main(int argc, char** argv) {
  runner::RunnerOptions options;
  std::string error;
  if (!runner::ParseRunnerOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "kalorix-pc: %s\n", error.c_str());
    return 2;
  }
  if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') options.runner_command = argv[0];
  if (options.help) {
    std::fputs(runner::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("kalorix-pc " KALORIX_VERSION);
    return 0;
  }
  if (!options.resolve.empty()) {
    // For host programs on a machine: where a DOS path of that machine lies on the host.
    std::string host;
    if (!pc::AttachMachineFromEnvironment().has_value()) {
      std::fprintf(stderr, "kalorix-pc: --resolve works only inside a machine\n");
      return 1;
    }
    if (pc::OnDiskImage(options.resolve)) {
      std::fprintf(stderr, "kalorix-pc: '%s' is on a disk image: it has no host path\n",
                   options.resolve.c_str());
      return 1;
    }
    if (pc::ResolveHostPath(options.resolve, &host) != pc::kDiskOk) {
      std::fprintf(stderr, "kalorix-pc: '%s' is not on the machine's drives\n",
                   options.resolve.c_str());
      return 1;
    }
    std::printf("%s\n", host.c_str());
    return 0;
  }
  return runner::RunMachine(options);
}
