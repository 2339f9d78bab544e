// Waiting for a test's child process under a time limit, through a pidfd.
#include "tests/support/process_limit.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testing_support {

// Bounds a test's wait for its child process. WaitWithLimit polls a pidfd, which becomes readable
// when the child ends, kills the child if the limit passes first, and then collects it with
// waitpid so that no zombie stays.
std::chrono::milliseconds MachineTimeLimit() {
  if (const char* text = std::getenv("KALORIX_MACHINE_SECONDS")) {
    long seconds = std::atol(text);
    // Zero, a negative number or unreadable text falls through to the built-in limits.
    if (seconds > 0) return std::chrono::seconds(seconds);
  }
#if defined(__SANITIZE_ADDRESS__)
  return std::chrono::seconds(90);
#else
  return std::chrono::seconds(20);
#endif
}

Waited WaitWithLimit(pid_t pid, std::chrono::milliseconds limit) {
  Waited waited;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&p, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    close(pidfd);
    if (ready == 0) {
      waited.timed_out = true;
      kill(pid, SIGKILL);  // a machine's programs die with its runner (PR_SET_PDEATHSIG)
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed at the limit by SIGKILL, signal 9, gives 137.
  waited.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return waited;
}

}  // namespace testing_support
