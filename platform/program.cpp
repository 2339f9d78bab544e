// Program start and end, and child programs.
#include "platform/program.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/channel.h"
#include "platform/console.h"
#include "platform/machine.h"

// A program attaches to its machine at start or replaces itself with the runner, which is handed
// the program's path. At the end it drains the exit procedure chain held in g_exit_proc before
// leaving. RunChild forks, execs and waits in one blocking call, passing on this environment so
// that the child finds the same machine.
extern char** environ;

namespace pc {
namespace {

ExitProcedure g_exit_proc = nullptr;

std::string BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Starts this program again under the runner that lies beside it (or on the PATH).
[[noreturn]] void RestartUnderRunner() {
  std::string self(PATH_MAX, '\0');
  // readlink writes no terminator and returns the length, so the resize below cuts the buffer to
  // the real path.
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) {
    std::fprintf(stderr, "kalorix: cannot find this program's own file\n");
    std::exit(2);
  }
  self.resize(static_cast<std::size_t>(n));
  std::string runner = OwnDirectory() + "/kalorix-pc";
  char* argv[] = {const_cast<char*>("kalorix-pc"), self.data(), nullptr};
  // An exec returns only on failure, so reaching the next line means the runner beside this
  // program could not be started.
  execv(runner.c_str(), argv);
  execvp("kalorix-pc", argv);
  std::fprintf(stderr, "kalorix: %s must be started by kalorix-pc, which was not found: %s\n",
               BaseName(self).c_str(), std::strerror(errno));
  std::exit(2);
}

}  // namespace

void StartProgram(int argc, char** argv) {
  if (!AttachMachineFromEnvironment()) RestartUnderRunner();
  const char* name = std::getenv(kProgramEnvVar);
  if (name != nullptr && *name != '\0') {
    SetProgramName(name);
  } else {
    SetProgramName(argc > 0 ? BaseName(argv[0]) : std::string("PROGRAM"));
  }
  ResetConsoleState();
}

void EndProgram(int code) {
  while (g_exit_proc != nullptr) {
    ExitProcedure next = g_exit_proc;
    // Cleared before the call, so the loop ends unless the procedure puts another back. If B was
    // installed over A, B runs and restores A, then A runs and restores null.
    g_exit_proc = nullptr;
    next();
  }
  std::fflush(nullptr);
  std::exit(code);
}

ExitProcedure ExitProc() { return g_exit_proc; }
void SetExitProc(ExitProcedure procedure) { g_exit_proc = procedure; }

ChildOutcome RunChild(const std::string& host_path, const std::vector<std::string>& args,
                      const std::string& name, const std::string& host_dir) {
  ChildOutcome outcome;
  std::vector<std::string> env_strings;
  // The "=" belongs to the prefix, so a variable whose name is merely longer is still passed on.
  std::string program_var = std::string(kProgramEnvVar) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, program_var.c_str(), program_var.size()) != 0) env_strings.emplace_back(*e);
  }
  env_strings.push_back(program_var + name);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings;
  arg_strings.push_back(name);
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The exec error comes back through a close-on-exec pipe: nothing arrives when exec works.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    outcome.start_error = errno;
    return outcome;
  }
  NotifyFlush();
  pid_t pid = fork();
  if (pid < 0) {
    outcome.start_error = errno;
    close(report[0]);
    close(report[1]);
    return outcome;
  }
  if (pid == 0) {
    int error = 0;
    if (!host_dir.empty() && chdir(host_dir.c_str()) != 0) {
      error = errno;
    } else {
      execve(host_path.c_str(), argv.data(), envp.data());
      error = errno;
    }
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be flushed twice.
    _exit(127);
  }
  // The parent's write end must go first, or the read below would never see end of file after a
  // successful exec.
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  // A child that failed to start is waited for too, so it leaves no zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    outcome.start_error = error != 0 ? error : ENOEXEC;
    return outcome;
  }
  // Exit status 3 gives 3; death by signal 9 gives 137.
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  NotifyProgramEnd(name, outcome.exit_code);
  return outcome;
}

std::string OwnDirectory() {
  std::string self(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return ".";
  self.resize(static_cast<std::size_t>(n));
  std::size_t slash = self.rfind('/');
  // "/usr/bin/x" gives "/usr/bin"; "/x" gives an empty text, to which callers can still append
  // "/name".
  return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

}  // namespace pc
