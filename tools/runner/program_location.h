// Where the program a run starts lies: a DOS path found on the machine's drives, or a host file.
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

// Called with the drive table set up: a DOS path is found on the drives, and every program
// starts in the host directory of the current DOS directory. False with the reason.
bool LocateProgram(const RunnerOptions& options, ProgramLocation* where, std::string* error);

}  // namespace runner
