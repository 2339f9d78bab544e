// One run of a machine: the programs, the front-end, the transcript, from start to exit status.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/disk_image.h"
#include "tools/runner/options.h"

namespace runner {

// Where a program to start lies on the host, and the name it goes by.
struct ProgramLocation {
  std::string host_path;
  std::string name;      // INSTALL.EXE for A:\INSTALL.EXE; the host file's name otherwise
  std::string host_dir;  // the directory it starts in; empty for the runner's own
  // Held for the run: the copy of a program from a disk image, and a private directory.
  std::unique_ptr<pc::HostProgram> file;
  std::unique_ptr<pc::HostWorkDir> work_dir;
};

// Runs the machine the options describe and returns the runner's exit status.
int RunMachine(const RunnerOptions& options);

}  // namespace runner
