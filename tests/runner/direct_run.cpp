// kalorix-pc started directly, its standard error read back.
#include "tests/runner/direct_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/run_machine.h"

namespace testing_support {

// Forks and execs the runner with its standard error on a pipe, reads that to its end, then reaps
// the child for its status and peak memory. If no pipe can be made, status stays -1.
DirectRun RunDirectly(const std::vector<std::string>& args, const DirectRunOptions& how) {
  DirectRun run;
  int err[2];
  if (pipe(err) != 0) return run;
  std::vector<std::string> argv = {BinPath("kalorix-pc")};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    // Group before user: once root is given up, setgid would be refused.
    if (how.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    if (how.alarm_seconds != 0) alarm(how.alarm_seconds);  // kept across the exec
    std::vector<char*> c_args;
    for (auto& a : argv) c_args.push_back(a.data());
    c_args.push_back(nullptr);
    execv(c_args[0], c_args.data());
    _exit(127);
  }
  // While the parent held this write end, the loop below would never see end of file.
  close(err[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(err[0], buffer, sizeof buffer)) > 0)
    run.stderr_text.append(buffer, static_cast<std::size_t>(got));
  close(err[0]);
  int status = 0;
  rusage usage{};
  // Waiting only after the pipe is drained keeps a child with much output from blocking on a full
  // pipe.
  wait4(pid, &status, 0, &usage);
  // Death by signal 9 gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_kb = usage.ru_maxrss;
  return run;
}

}  // namespace testing_support
