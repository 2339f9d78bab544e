// A time limit on every process a test starts: one that hangs is killed and the test fails in
// seconds, not at CI's limit.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace testing_support {

// How long a machine a test starts may run: 20 s, 90 s under the sanitizers (a whole
// installation takes well under a second, a few under ASan); KALORIX_MACHINE_SECONDS sets
// another.
std::chrono::milliseconds MachineTimeLimit();

struct Waited {
  int status = -1;         // the exit code, 128 + N for a signal N
  bool timed_out = false;  // killed (SIGKILL) at the limit
};

// Waits for child `pid`; past `limit` it is killed.
Waited WaitWithLimit(pid_t pid, std::chrono::milliseconds limit = MachineTimeLimit());

}  // namespace testing_support
