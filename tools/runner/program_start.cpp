// The started program's image and the child's preparation before it runs.
#include "tools/runner/program_start.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/machine/machine.h"

namespace runner {

pc::ProcessImage ProgramImage(const RunnerOptions& o, const ProgramLocation& where,
                              const MachineSetup& setup) {
  pc::ProcessImage image;
  image.path = where.host_path;
  image.dir = where.host_dir;
  // The first argument is the name the program goes by, not its host path; the user's arguments
  // follow.
  image.args = {where.name};
  image.args.insert(image.args.end(), o.program_args.begin(), o.program_args.end());
  // The programs find the machine through this variable: descriptors 5 and 7 are passed as "5,7",
  // the shared state first and the channel's write end second.
  image.env = pc::EnvironmentWith({std::string(pc::kMachineEnvVar) + "=" +
                                       std::to_string(setup.machine_fd) + "," +
                                       std::to_string(setup.channel_write),
                                   std::string(pc::kProgramEnvVar) + "=" + where.name});
  return image;
}

void PrepareProgram(const ProgramStdio& stdio, const sigset_t& mask, pid_t runner_pid) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the runner died before the prctl call, no death signal will come; the changed parent id
  // shows it, and the child leaves instead of running on alone.
  if (getppid() != runner_pid) _exit(127);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (stdio.input_from_null) {
    int null_fd = open("/dev/null", O_RDONLY);
    // The copy made by dup2 stays open across exec.
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
  }
  if (stdio.output_fd >= 0) {
    dup2(stdio.output_fd, STDOUT_FILENO);
    dup2(stdio.output_fd, STDERR_FILENO);
  }
}

}  // namespace runner
