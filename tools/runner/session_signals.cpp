// The session's signal descriptor.
#include "tools/runner/session_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>

namespace runner {

SessionSignals::~SessionSignals() {
  if (fd_ >= 0) close(fd_);
}

void SessionSignals::Take() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE})
    sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &saved_mask_);
  fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

std::optional<int> SessionSignals::Next() {
  signalfd_siginfo info{};
  if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return std::nullopt;
  return static_cast<int>(info.ssi_signo);
}

void SessionSignals::DieOf(int sig) {
  signal(sig, SIG_DFL);
  sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  raise(sig);
  std::_Exit(128 + sig);  // a signal whose default is not to end: end as it would have
}

}  // namespace runner
