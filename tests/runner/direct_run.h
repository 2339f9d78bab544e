// kalorix-pc run directly from a test, standard error kept: for arguments RunMachine does not
// make (no key file, outputs of the test's own choosing, another user).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct DirectRun {
  int status = -1;
  std::string stderr_text;
  long peak_kb = 0;  // the runner's largest resident size
};

struct DirectRunOptions {
  bool as_nobody = false;      // when the test runs as root: the runner as user nobody
  unsigned alarm_seconds = 0;  // ends a runner that hangs (status 128+SIGALRM)
};

DirectRun RunDirectly(const std::vector<std::string>& args, const DirectRunOptions& how = {});

}  // namespace testing_support
