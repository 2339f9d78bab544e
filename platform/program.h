// Program start and end on the machine, the end-of-program procedure chain, and starting a
// child program attached to the same machine.
#pragma once

#include <string>
#include <vector>

namespace pc {

// Attaches to the machine this program was started on. A program started straight from a
// shell has none: it is started again under the runner `kalorix-pc` beside it (this call then
// does not return in this process). Also resets the console state for the program.
void StartProgram(int argc, char** argv);

// Runs the end-of-program procedures, then ends the process with `code`.
[[noreturn]] void EndProgram(int code);

// The end-of-program procedure: a unit that wants to run at the end remembers the one it finds
// and puts its own in place; its own puts the remembered one back before doing its work, so the
// chain goes on after it.
using ExitProcedure = void (*)();
ExitProcedure ExitProc();
void SetExitProc(ExitProcedure procedure);

struct ChildOutcome {
  int start_error = 0;  // 0 when the child was started, otherwise an errno value
  int exit_code = 0;    // its exit status; 128 + N when signal N ended it
};

// Starts host executable `host_path` (no shell; `args` are argv[1...]) in host directory
// `host_dir` (empty: this one), attached to this machine under `name`, and waits for it. The
// runner is told of the end with the child's name and code.
ChildOutcome RunChild(const std::string& host_path, const std::vector<std::string>& args,
                      const std::string& name, const std::string& host_dir);

// The directory of this program's own executable (for finding programs installed beside it).
std::string OwnDirectory();

}  // namespace pc
