// The runner's job on a terminal: the whole job stopped for Ctrl-Z, and the terminal given back
// when the runner itself dies of a fault.
#pragma once

#include <sys/types.h>

namespace runner {

// Stops the runner's whole job (its process group: a make or sh around it too, so that the
// shell gets the terminal) with the default action of SIGTSTP, until it is continued.
void StopJob();

// A fault in the runner (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) restores the terminal and
// ends the machine's programs before the runner dies of it.
void InstallFatalSignalHandlers();
// The machine's programs, for that end.
void SetProgramGroupForFatalSignals(pid_t group);

}  // namespace runner
