// What a run is checked for before anything is made or written: its output files (their kind;
// none of them a disk image of the drives, the key file or another output), the drive options
// and the drives --fail fills. And the blanks made for a run whose program never started.
#pragma once

#include <string>
#include <vector>

#include "tools/runner/options.h"

namespace runner {

// The write ends of the FIFO outputs, opened by the check and held for the run: the programs
// reading them stay until it ends, and the writers' own opens later find their reader.
class HeldOutputs {
 public:
  HeldOutputs() = default;
  HeldOutputs(const HeldOutputs&) = delete;
  HeldOutputs& operator=(const HeldOutputs&) = delete;
  ~HeldOutputs();
  void Hold(int fd) { fds_.push_back(fd); }

 private:
  std::vector<int> fds_;
};

// False with a one-line reason (without the "kalorix-pc: " prefix) when the run must not start.
bool CheckRun(const RunnerOptions& o, HeldOutputs* held, std::string* error);

// The blank images ConfigureDrives made for this run: removed again unless the program started,
// so that a refused command line leaves nothing behind.
class MadeBlanks {
 public:
  MadeBlanks() = default;
  MadeBlanks(const MadeBlanks&) = delete;
  MadeBlanks& operator=(const MadeBlanks&) = delete;
  ~MadeBlanks();
  std::vector<std::string>* Paths() { return &paths_; }
  void Keep() { paths_.clear(); }

 private:
  std::vector<std::string> paths_;
};

}  // namespace runner
