// Starting a host process and learning whether it started: the child writes the errno of its
// failed change of directory or exec into a close-on-exec pipe, which closes empty once the exec
// worked. The runner starts the machine's first program this way, and a program its children.
#pragma once

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// What a started process runs: the program file, its arguments (argv[0] first) and environment,
// and the directory it starts in (empty: the starter's own).
struct ProcessImage {
  std::string path;
  std::string dir;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

// This process's environment, each "NAME=value" of `settings` in place of that name's variable.
std::vector<std::string> EnvironmentWith(std::initializer_list<std::string> settings);

// One start: Fork, then (after whatever the parent does with the new pid) StartError.
class ProcessStart {
 public:
  ProcessStart() = default;
  ~ProcessStart();
  ProcessStart(const ProcessStart&) = delete;
  ProcessStart& operator=(const ProcessStart&) = delete;

  // Forks a child that runs `in_child` (its own set-up: system calls only, since the child
  // shares this process's memory until it execs), then changes to image.dir and execs
  // image.path. 0, or the errno of the pipe or the fork
  // (there is no child then).
  int Fork(const ProcessImage& image, const std::function<void()>& in_child);
  pid_t Pid() const { return pid_; }
  // Waits until the child's exec: 0 once the program runs, otherwise the errno that kept it
  // from starting. Such a child ends with 127 and still has to be waited for.
  int StartError();

 private:
  void CloseReport();

  pid_t pid_ = -1;
  int report_read_ = -1;
  int report_write_ = -1;
};

}  // namespace pc
