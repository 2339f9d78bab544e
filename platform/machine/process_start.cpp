// The fork-and-exec (a vfork) with a report of a failed start.
#include "platform/machine/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace pc {
namespace {

std::string_view VariableName(std::string_view setting) {
  return setting.substr(0, setting.find('='));
}

// vfork: the child shares this process's memory until it execs, and the parent waits for the
// exec anyway, so a child that replaces itself at once has no page tables copied for it. It
// only makes system calls: its set-up, the change of directory, the exec, the report.
pid_t SpawnChild(const ProcessImage& image, char* const* argv, char* const* envp, int report,
                 const std::function<void()>& in_child) {
  pid_t pid = vfork();  // NOLINT(clang-analyzer-security.insecureAPI.vfork)
  if (pid != 0) return pid;
  in_child();
  int error = 0;
  if (!image.dir.empty() && chdir(image.dir.c_str()) != 0) {
    error = errno;
  } else {
    execve(image.path.c_str(), argv, envp);
    error = errno;
  }
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

std::vector<std::string> EnvironmentWith(std::initializer_list<std::string> settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view variable(*e);
    bool replaced = false;
    for (const std::string& s : settings) {
      std::string_view name = VariableName(s);
      if (variable.size() > name.size() && variable[name.size()] == '=' &&
          variable.starts_with(name))
        replaced = true;
    }
    if (!replaced) env.emplace_back(variable);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

ProcessStart::~ProcessStart() { CloseReport(); }

void ProcessStart::CloseReport() {
  if (report_read_ >= 0) close(report_read_);
  if (report_write_ >= 0) close(report_write_);
  report_read_ = report_write_ = -1;
}

int ProcessStart::Fork(const ProcessImage& image, const std::function<void()>& in_child) {
  // Everything the child needs is made before the fork: it only calls, writes and ends.
  std::vector<std::string> args = image.args;
  std::vector<std::string> env = image.env;
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  CloseReport();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  report_read_ = fds[0];
  report_write_ = fds[1];
  pid_t pid = SpawnChild(image, argv.data(), envp.data(), report_write_, in_child);
  if (pid < 0) {
    int error = errno;
    CloseReport();
    return error;
  }
  pid_ = pid;
  close(report_write_);
  report_write_ = -1;
  return 0;
}

int ProcessStart::StartError() {
  if (report_read_ < 0) return 0;
  int error = 0;
  ssize_t got;
  do {
    got = read(report_read_, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  CloseReport();
  if (got != static_cast<ssize_t>(sizeof error)) return 0;
  return error != 0 ? error : ENOEXEC;
}

}  // namespace pc
