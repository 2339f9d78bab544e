// The runner's job on a terminal: stopping it whole, and the async-signal-safe end on a fault.
#include "tools/runner/terminal_job.h"

#include <signal.h>
#include <time.h>

#include "platform/frontend/terminal.h"

namespace runner {
namespace {

// For the fatal-signal handler: the programs to end with the runner.
volatile pid_t g_program_group = 0;

void OnFatalSignal(int sig) {
  pc::EmergencyRestoreTerminal();
  if (g_program_group > 0) kill(-g_program_group, SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void StopJob() {
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  signal(SIGTSTP, SIG_DFL);
  kill(0, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // the default action: stopped here
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  // The continue is ours, not news. The kernel drops SIGTSTP for a group no shell is there
  // to continue (an orphaned one): then only the runner stops, until someone continues it.
  timespec none{};
  if (sigtimedwait(&cont, nullptr, &none) == SIGCONT) return;
  raise(SIGSTOP);
  sigtimedwait(&cont, nullptr, &none);
}

void InstallFatalSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &sa, nullptr);
}

void SetProgramGroupForFatalSignals(pid_t group) { g_program_group = group; }

}  // namespace runner
