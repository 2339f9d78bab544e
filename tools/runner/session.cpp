// The runner's machine session: creates the machine, starts the program, and serves it until it
// ends: the channel's waits, tones, delays and program ends go to the front-end, and so do the
// job-control signals; the end of the programs ends the run.
#include "tools/runner/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/dos/activity.h"
#include "platform/dos/disk.h"
#include "platform/dos/disk_image.h"
#include "platform/dos/faults.h"
#include "platform/frontend/output_file.h"
#include "platform/machine/channel.h"
#include "platform/machine/machine.h"
#include "platform/machine/process_start.h"
#include "tools/runner/front_end.h"
#include "tools/runner/run_checks.h"
#include "tools/runner/summary.h"

namespace runner {
namespace {

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Called with the drive table set up: a DOS path is found on the drives, and every program
// starts in the host directory of the current DOS directory.
bool LocateProgram(const RunnerOptions& o, ProgramLocation* where, std::string* error) {
  where->work_dir = std::make_unique<pc::HostWorkDir>();
  where->work_dir->Take();
  std::string start_dir = where->work_dir->Path();
  if (o.program.find('/') == std::string::npos) {
    where->file = std::make_unique<pc::HostProgram>();
    pc::DiskResult r = pc::ProgramForHost(o.program, where->file.get());
    if (r == pc::kAccessDenied) {
      *error = "cannot run '" + o.program + "': not executable";
      return false;
    }
    if (r == pc::kReadFault) {
      *error = "disk error reading '" + o.program +
               "': the file is damaged on its disk (its directory entry gives more bytes than "
               "its clusters hold, or its chain is broken)";
      return false;
    }
    if (r != pc::kDiskOk) {
      *error = "no program '" + o.program + "' on the machine's drives";
      return false;
    }
    where->host_path = where->file->path;
    where->name = where->file->name;
    for (char& c : where->name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    where->host_dir = start_dir;
    return true;
  }
  struct stat st {};
  if (stat(o.program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      access(o.program.c_str(), X_OK) != 0) {
    *error = "cannot run '" + o.program +
             "': " + (errno != 0 ? std::strerror(errno) : "not an executable file");
    return false;
  }
  // Absolute, since the program starts in another directory.
  char* absolute = realpath(o.program.c_str(), nullptr);
  where->host_path = absolute != nullptr ? absolute : o.program;
  std::free(absolute);
  where->name = BaseName(o.program);
  where->host_dir = start_dir;
  return true;
}

// The signals the session takes through its signal descriptor.
sigset_t SessionSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE})
    sigaddset(&set, s);
  return set;
}

std::string_view NextWord(std::string_view* rest) {
  std::size_t space = rest->find(' ');
  std::string_view word = rest->substr(0, space);
  *rest = space == std::string_view::npos ? std::string_view() : rest->substr(space + 1);
  return word;
}

int ToInt(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// What a program of the machine starts with: the machine and the channel in its environment.
pc::ProcessImage ProgramImage(const RunnerOptions& o, const ProgramLocation& where, int machine_fd,
                              int channel_fd) {
  pc::ProcessImage image;
  image.path = where.host_path;
  image.dir = where.host_dir;
  image.args = {where.name};
  image.args.insert(image.args.end(), o.program_args.begin(), o.program_args.end());
  image.env =
      pc::EnvironmentWith({std::string(pc::kMachineEnvVar) + "=" + std::to_string(machine_fd) +
                               "," + std::to_string(channel_fd),
                           std::string(pc::kProgramEnvVar) + "=" + where.name});
  return image;
}

// In the forked child, before the program: its own process group, gone with the runner, the
// signals as they were, the streams the front-end wants.
void PrepareProgram(const ProgramStdio& stdio, const sigset_t& mask, pid_t runner_pid) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != runner_pid) _exit(127);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (stdio.input_from_null) {
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
  }
  if (stdio.output_fd >= 0) {
    dup2(stdio.output_fd, STDOUT_FILENO);
    dup2(stdio.output_fd, STDERR_FILENO);
  }
}

class Session {
 public:
  explicit Session(const RunnerOptions& o) : options_(o) {}

  int Run() {
    std::string error;
    if (!CheckRun(options_, &held_outputs_, &error)) return Fail(error);
    front_ = MakeFrontEnd(options_, &error);
    if (front_ == nullptr) return Fail(error);
    if (!MakeMachine(&error)) return Fail(error);
    ProgramLocation where;
    if (!LocateProgram(options_, &where, &error)) return Fail(error);
    program_name_ = where.name;
    SetMachineFlags();
    if (!OpenChannel(&error)) return Fail(error);
    if (!front_->Attach(&view_, &error)) return Fail(error);
    attached_ = true;

    sigset_t signals = SessionSignals();
    sigprocmask(SIG_BLOCK, &signals, &saved_mask_);
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

    pc::TakeDrivesUsed();  // finding the program is not the program's use of a drive
    if (!Start(where, &error)) {
      Shutdown();
      return Fail(error);
    }
    made_blanks_.Keep();
    int status = Serve();
    if (!Shutdown()) status = 2;  // the run's record is lost
    if (options_.outcome_status && status == 0 && !end_status_ && told_)
      status = StatusOfOutcome(*told_);
    if (!SaySummary(Outcome(status), &error)) return Fail(error);
    if (!options_.fault_report.empty() && !WriteFaultReport(&error)) return Fail(error);
    return status;
  }

 private:
  static int Fail(const std::string& message) {
    Complain(message);
    return 2;
  }

  // The machine, its drives and the faults to inject.
  bool MakeMachine(std::string* error) {
    machine_fd_ = pc::CreateMachine(options_.mono ? pc::kMonoMode : pc::kColourMode);
    if (machine_fd_ < 0) {
      *error = std::string("cannot make the machine: ") + std::strerror(errno);
      return false;
    }
    view_.m = pc::Machine();
    if (!pc::ConfigureDrives(options_.drives, options_.cd, error, made_blanks_.Paths()))
      return false;
    // Armed after the drives are set up, so that only the programs' own operations count.
    for (const std::string& text : options_.faults) {
      pc::FaultSetting setting;
      if (!pc::ParseFaultSetting(text, &setting, error) || !pc::ArmFault(setting)) return false;
    }
    if (!options_.fault_report.empty()) pc::EnableFaultCounting();
    return true;
  }

  void SetMachineFlags() {
    bool headless = !options_.keys_file.empty();
    pc::MachineState& m = *view_.m;
    m.headless = headless ? 1 : 0;
    m.real_time = options_.real_time ? 1 : 0;
    m.snapshot_typed_ahead = headless && options_.snapshot_typed_ahead ? 1 : 0;
    m.heap_limit_bytes = static_cast<std::uint32_t>(options_.heap_bytes);
  }

  RunOutcome Outcome(int status) const {
    RunOutcome o;
    o.program = program_name_;
    o.status = status;
    o.told = told_;
    if (end_status_) {
      o.end = EndKindOfStatus(*end_status_);
    } else if (program_signal_ != 0) {
      o.signal = program_signal_;
    } else {
      o.exit_code = program_status_;
    }
    return o;
  }

  // After the run, with the terminal given back: on standard error when it is a terminal or
  // the summary was asked for, and as JSON into the file asked for.
  bool SaySummary(const RunOutcome& outcome, std::string* error) const {
    if (!options_.summary.empty() || isatty(STDERR_FILENO) != 0)
      std::fputs(SummaryText(*view_.m, outcome).c_str(), stderr);
    if (options_.summary.empty()) return true;
    if (pc::WriteOutputFile(options_.summary, SummaryJson(*view_.m, outcome))) return true;
    *error = "cannot write the summary '" + options_.summary + "': " + std::strerror(errno);
    return false;
  }

  bool WriteFaultReport(std::string* error) {
    if (pc::WriteOutputFile(options_.fault_report, pc::FaultReport())) return true;
    *error =
        "cannot write the fault report '" + options_.fault_report + "': " + std::strerror(errno);
    return false;
  }

  bool OpenChannel(std::string* error) {
    int fds[2];
    if (pipe(fds) != 0) {
      *error = std::string("cannot make the program channel: ") + std::strerror(errno);
      return false;
    }
    channel_read_ = fds[0];
    channel_write_ = fds[1];  // inherited by every program
    fcntl(channel_read_, F_SETFD, FD_CLOEXEC);
    fcntl(channel_read_, F_SETFL, O_NONBLOCK);
    return true;
  }

  // Forks and runs the program; false with the reason when it could not start.
  bool Start(const ProgramLocation& where, std::string* error) {
    ProgramStdio stdio = front_->Stdio();
    pc::ProcessImage image = ProgramImage(options_, where, machine_fd_, channel_write_);
    pid_t runner_pid = getpid();
    const sigset_t& mask = saved_mask_;
    pc::ProcessStart start;
    int fork_error =
        start.Fork(image, [&stdio, &mask, runner_pid] { PrepareProgram(stdio, mask, runner_pid); });
    if (fork_error != 0) {
      *error = std::string("cannot start the program: ") + std::strerror(fork_error);
      return false;
    }
    pid_t pid = start.Pid();
    setpgid(pid, pid);
    program_pid_ = pid;
    view_.program_group = pid;
    front_->ProgramStarted();
    int err = start.StartError();
    if (err != 0) {
      waitpid(pid, nullptr, 0);
      program_pid_ = 0;
      *error = "cannot run '" + where.host_path + "': " + std::strerror(err);
      return false;
    }
    return true;
  }

  // The main loop; returns the exit status of the runner.
  int Serve() {
    std::vector<pollfd> fds;
    while (!program_done_ && !end_status_) {
      fds.clear();
      fds.push_back({channel_read_, POLLIN, 0});
      fds.push_back({signal_fd_, POLLIN, 0});
      front_->AddPollFds(&fds);
      int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), front_->TimeoutMs(NowMs()));
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) ReadChannel();
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) ReadSignals();
      // Once the program has ended no frame goes out: the end of the machine would hide it.
      if (end_status_ || program_done_) break;
      if (ready <= 0)
        for (pollfd& p : fds) p.revents = 0;
      EndRun(front_->Serve(fds.data() + 2, NowMs()));
    }
    if (end_status_) return *end_status_;
    // The program ended: what it and its children said before the end comes first.
    ReadChannel();
    front_->ProgramEnded(program_name_, program_status_, true);
    return program_status_;
  }

  // Something said the run is over: the programs end with it.
  void EndRun(RunEnd end) {
    if (!end || end_status_) return;
    EndPrograms();
    end_status_ = *end;
  }

  void ReadChannel() {
    char buffer[8192];
    for (;;) {
      ssize_t got = read(channel_read_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (;;) {
        std::size_t nl = pending_.find('\n', start);
        if (nl == std::string::npos) break;
        HandleMessage(std::string_view(pending_).substr(start, nl - start));
        start = nl + 1;
        if (end_status_) return;
      }
      pending_.erase(0, start);
    }
  }

  void HandleMessage(std::string_view line) {
    std::string_view rest = line;
    std::string_view kind = NextWord(&rest);
    if (kind == pc::kMsgWait) {
      std::string_view why = NextWord(&rest);
      auto tail = static_cast<std::uint32_t>(ToInt(NextWord(&rest)));
      std::string program(rest);
      EndRun(front_->TakeKeys({why == "key" ? pc::kWhyKey : pc::kWhyWait, tail, program}));
    } else if (kind == pc::kMsgTone) {
      front_->Tone(ToInt(rest));
    } else if (kind == pc::kMsgSilence) {
      front_->Silence();
    } else if (kind == pc::kMsgDelay) {
      int ms = ToInt(NextWord(&rest));
      front_->Delay(ms);
      Recorded(ToInt(NextWord(&rest)));
    } else if (kind == pc::kMsgFlush) {
      front_->Flush();
      Recorded(ToInt(NextWord(&rest)));
    } else if (kind == pc::kMsgExit) {
      OnProgramEnd(rest);
    } else if (kind == pc::kMsgTypedAhead) {
      OnTypedAhead(rest);
    } else if (kind == pc::kMsgEvent) {
      front_->Event(rest);
    } else if (kind == pc::kMsgOutcome) {
      pc::ToldOutcome told;
      if (pc::ParseOutcome(rest, &told)) told_ = told;
    }
  }

  // A child program ended (its parent says so).
  void OnProgramEnd(std::string_view rest) {
    int code = ToInt(NextWord(&rest));
    auto serial = static_cast<std::uint32_t>(ToInt(NextWord(&rest)));
    // Say so when a program crashed (a sanitizer report aborts it): its parent may carry on
    // and end well, and the exit status stays that of the program the runner started.
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
      if (code == 128 + sig)
        Complain(std::string(rest) + " crashed (signal " + std::to_string(sig) + ")");
    front_->ProgramEnded(rest, code, false);
    Recorded(serial);  // the parent may paint on
  }

  // The screen of the message numbered `serial` has been shown: its program goes on.
  void Recorded(std::uint32_t serial) {
    if (serial != 0) pc::MarkSnapshotRecorded(*view_.m, serial);
  }

  // A key read found its key typed ahead: the program waits while its screen is recorded.
  void OnTypedAhead(std::string_view rest) {
    auto serial = static_cast<std::uint32_t>(ToInt(NextWord(&rest)));
    front_->Snapshot(*view_.m, rest, pc::kWhyTypedAhead);
    Recorded(serial);
  }

  void ReadSignals() {
    signalfd_siginfo info{};
    while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      int sig = static_cast<int>(info.ssi_signo);
      switch (sig) {
        case SIGCHLD:
          ReapProgram();
          break;
        case SIGWINCH:
        case SIGTSTP:
        case SIGCONT:
          front_->Signal(sig);
          break;
        case SIGPIPE:
          break;
        default:  // SIGTERM, SIGINT, SIGHUP, SIGQUIT: end everything, then die of the signal
          EndPrograms();
          Shutdown();
          SayEndBySignal(sig);
          signal(sig, SIG_DFL);
          sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
          raise(sig);
          end_status_ = 128 + sig;
          return;
      }
    }
  }

  void SayEndBySignal(int sig) const {
    RunOutcome o = Outcome(128 + sig);
    o.end = RunEndKind::kRunnerSignal;
    o.signal = sig;
    o.exit_code.reset();
    std::string ignored;
    SaySummary(o, &ignored);
  }

  void ReapProgram() {
    if (program_pid_ <= 0) return;
    int status = 0;
    pid_t got = waitpid(program_pid_, &status, WNOHANG);
    if (got != program_pid_) return;
    program_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    program_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    program_pid_ = 0;
    program_done_ = true;
    // Children the program left behind do not outlive the machine.
    kill(-view_.program_group, SIGKILL);
  }

  void EndPrograms() {
    if (program_pid_ <= 0) return;
    kill(-view_.program_group, SIGKILL);
    waitpid(program_pid_, nullptr, 0);
    program_pid_ = 0;
  }

  // Gives the front-end its end; false when what it wrote could not all be written.
  bool Shutdown() {
    if (!attached_) return true;
    attached_ = false;
    // Every program has ended: the buffer's head is the last key any of them took.
    return front_->End(view_.m->keyboard.head.load());
  }

  const RunnerOptions& options_;
  HeldOutputs held_outputs_;
  MadeBlanks made_blanks_;  // before the front-end: removed after it has ended
  std::unique_ptr<FrontEnd> front_;
  bool attached_ = false;
  MachineView view_;
  std::string program_name_;
  int machine_fd_ = -1;
  int channel_read_ = -1;
  int channel_write_ = -1;
  int signal_fd_ = -1;
  std::string pending_;
  sigset_t saved_mask_{};
  pid_t program_pid_ = 0;
  bool program_done_ = false;
  int program_status_ = 0;
  int program_signal_ = 0;
  std::optional<int> end_status_;
  std::optional<pc::ToldOutcome> told_;
};

}  // namespace

int RunMachine(const RunnerOptions& options) {
  Session session(options);
  return session.Run();
}

}  // namespace runner
