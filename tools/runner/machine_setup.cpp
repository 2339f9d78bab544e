// The run's machine: made, its drives set up, its faults armed, its channel opened.
#include "tools/runner/machine_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/disk.h"
#include "platform/dos/faults.h"

namespace runner {
namespace {

// Armed after the drives are set up, so that only the programs' own operations count.
bool ArmFaults(const RunnerOptions& options, std::string* error) {
  // The first text that fails to parse or to arm ends the loop, and the settings before it stay
  // armed.
  for (const std::string& text : options.faults) {
    pc::FaultSetting setting;
    if (!pc::ParseFaultSetting(text, &setting, error) || !pc::ArmFault(setting)) return false;
  }
  // Counting is turned on by the report option alone, so a run with no fault to inject can still
  // report its counts.
  if (!options.fault_report.empty()) pc::EnableFaultCounting();
  return true;
}

}  // namespace

// The steps run in this order because drives and faults belong to the machine just created. A
// failure returns at once and closes nothing here: after a drive error `setup->machine_fd` is
// still open and `made_blanks` may already hold paths.
bool MakeMachine(const RunnerOptions& options, MachineSetup* setup,
                 std::vector<std::string>* made_blanks, std::string* error) {
  setup->machine_fd = pc::CreateMachine(options.mono ? pc::kMonoMode : pc::kColourMode);
  if (setup->machine_fd < 0) {
    *error = std::string("cannot make the machine: ") + std::strerror(errno);
    return false;
  }
  setup->m = pc::Machine();
  if (!pc::ConfigureDrives(options.drives, options.cd, error, made_blanks)) return false;
  return ArmFaults(options, error);
}

void SetMachineFlags(const RunnerOptions& options, pc::MachineState& m) {
  bool headless = !options.keys_file.empty();
  m.headless = headless ? 1 : 0;
  m.real_time = options.real_time ? 1 : 0;
  m.snapshot_typed_ahead = headless && options.snapshot_typed_ahead ? 1 : 0;
  // The cast loses nothing for a value from --heap, which the option parser keeps at 0x7FFFFFFF or
  // less; 0 passes through when the option was not given.
  m.heap_limit_bytes = static_cast<std::uint32_t>(options.heap_bytes);
}

bool OpenChannel(MachineSetup* setup, std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) {
    *error = std::string("cannot make the program channel: ") + std::strerror(errno);
    return false;
  }
  setup->channel_read = fds[0];
  setup->channel_write = fds[1];
  // Close-on-exec goes on the read end alone, so a started program inherits just the write end.
  // Setting it on the write end too would cut the programs off.
  fcntl(setup->channel_read, F_SETFD, FD_CLOEXEC);
  fcntl(setup->channel_read, F_SETFL, O_NONBLOCK);
  return true;
}

}  // namespace runner
