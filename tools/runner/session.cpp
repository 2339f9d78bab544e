// The runner's machine session: makes the machine, starts the program, and serves it until it
// ends: the channel's waits, tones, delays and program ends go to the front-end, and so do the
// job-control signals; the end of the programs ends the run.
#include "tools/runner/session.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/dos/activity.h"
#include "platform/dos/disk.h"
#include "platform/machine/channel.h"
#include "platform/machine/machine.h"
#include "platform/machine/process_start.h"
#include "tools/runner/front_end.h"
#include "tools/runner/machine_setup.h"
#include "tools/runner/program_location.h"
#include "tools/runner/program_start.h"
#include "tools/runner/run_checks.h"
#include "tools/runner/run_reports.h"
#include "tools/runner/session_signals.h"
#include "tools/runner/summary.h"

namespace runner {
namespace {

class Session {
 public:
  explicit Session(const RunnerOptions& o) : options_(o) {}

  int Run() {
    std::string error;
    if (!CheckRun(options_, &held_outputs_, &error)) return Fail(error);
    front_ = MakeFrontEnd(options_, &error);
    if (front_ == nullptr) return Fail(error);
    if (!MakeMachine(options_, &setup_, made_blanks_.Paths(), &error)) return Fail(error);
    view_.m = setup_.m;
    ProgramLocation where;
    if (!LocateProgram(options_, &where, &error)) return Fail(error);
    program_name_ = where.name;
    SetMachineFlags(options_, *view_.m);
    if (!OpenChannel(&setup_, &error)) return Fail(error);
    if (!front_->Attach(&view_, &error)) return Fail(error);
    attached_ = true;
    signals_.Take();

    pc::TakeDrivesUsed();  // finding the program is not the program's use of a drive
    if (!Start(where, &error)) {
      RunOutcome failed = Outcome(2);
      failed.end = RunEndKind::kRunFailed;
      failed.exit_code.reset();
      Shutdown(failed);
      return Fail(error);
    }
    made_blanks_.Keep();
    int status = Serve();
    if (!Shutdown(Outcome(status))) status = 2;  // the run's record is lost
    if (options_.outcome_status && status == 0 && !end_status_ && told_)
      status = StatusOfOutcome(*told_);
    if (!SaySummary(options_, *view_.m, Outcome(status), &error)) return Fail(error);
    if (!options_.fault_report.empty() && !WriteFaultReport(options_.fault_report, &error))
      return Fail(error);
    return status;
  }

 private:
  static int Fail(const std::string& message) {
    Complain(message);
    return 2;
  }

  RunOutcome Outcome(int status) const {
    RunOutcome o;
    o.program = program_name_;
    o.status = status;
    o.told = told_;
    o.images_changed = pc::HeldImagesChanged();
    if (end_status_) {
      o.end = EndKindOfStatus(*end_status_);
    } else if (program_signal_ != 0) {
      o.signal = program_signal_;
    } else {
      o.exit_code = program_status_;
    }
    return o;
  }

  // Forks and runs the program; false with the reason when it could not start.
  bool Start(const ProgramLocation& where, std::string* error) {
    ProgramStdio stdio = front_->Stdio();
    pc::ProcessImage image = ProgramImage(options_, where, setup_);
    pid_t runner_pid = getpid();
    const sigset_t& mask = signals_.SavedMask();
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
      fds.push_back({setup_.channel_read, POLLIN, 0});
      fds.push_back({signals_.Fd(), POLLIN, 0});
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
      ssize_t got = read(setup_.channel_read, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      lines_.Append(buffer, static_cast<std::size_t>(got));
      for (std::string_view line; lines_.Next(&line);) {
        HandleMessage(pc::ParseChannelMessage(line));
        if (end_status_) return;
      }
    }
  }

  void HandleMessage(const pc::ChannelMessage& message) {
    using Kind = pc::ChannelMessage::Kind;
    switch (message.kind) {
      case Kind::kWait: {
        std::string program(message.text);
        std::string_view why = message.wait == pc::WaitKind::kKeyRead ? pc::kWhyKey : pc::kWhyWait;
        EndRun(front_->TakeKeys({why, message.tail, program}));
        break;
      }
      case Kind::kTone:
        front_->Tone(message.number);
        break;
      case Kind::kSilence:
        front_->Silence();
        break;
      case Kind::kDelay:
        front_->Delay(message.text, message.number);
        Recorded(message.serial);
        break;
      case Kind::kFlush:
        front_->Flush();
        Recorded(message.serial);
        break;
      case Kind::kExit:
        OnProgramEnd(message);
        break;
      case Kind::kTypedAhead:
        front_->Snapshot(*view_.m, message.text, pc::kWhyTypedAhead);
        Recorded(message.serial);
        break;
      case Kind::kEvent:
        front_->Event(message.text);
        break;
      case Kind::kOutcome: {
        pc::ToldOutcome told;
        if (pc::ParseOutcome(message.text, &told)) told_ = told;
        break;
      }
      case Kind::kUnknown:
        break;
    }
  }

  // A child program ended (its parent says so).
  void OnProgramEnd(const pc::ChannelMessage& message) {
    int code = message.number;
    // Say so when a program crashed (a sanitizer report aborts it): its parent may carry on
    // and end well, and the exit status stays that of the program the runner started.
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
      if (code == 128 + sig)
        Complain(std::string(message.text) + " crashed (signal " + std::to_string(sig) + ")");
    front_->ProgramEnded(message.text, code, false);
    Recorded(message.serial);  // the parent may paint on
  }

  // The screen of the message numbered `serial` has been shown: its program goes on.
  void Recorded(std::uint32_t serial) {
    if (serial != 0) pc::MarkSnapshotRecorded(*view_.m, serial);
  }

  void ReadSignals() {
    while (std::optional<int> sig = signals_.Next()) {
      switch (*sig) {
        case SIGCHLD:
          ReapProgram();
          break;
        case SIGWINCH:
        case SIGTSTP:
        case SIGCONT:
          front_->Signal(*sig);
          break;
        case SIGPIPE:
          break;
        default:  // SIGTERM, SIGINT, SIGHUP, SIGQUIT: end everything, then die of the signal
          EndBySignal(*sig);
      }
    }
  }

  [[noreturn]] void EndBySignal(int sig) {
    EndPrograms();
    RunOutcome o = Outcome(128 + sig);
    // A closed window sends SIGHUP: the run ended because its terminal went away.
    o.end = sig == SIGHUP && front_->TerminalGone() ? RunEndKind::kTerminalGone
                                                    : RunEndKind::kRunnerSignal;
    o.signal = sig;
    o.exit_code.reset();
    Shutdown(o);
    std::string ignored;
    SaySummary(options_, *view_.m, o, &ignored);
    signals_.DieOf(sig);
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
  bool Shutdown(const RunOutcome& outcome) {
    if (!attached_) return true;
    attached_ = false;
    // Every program has ended: the buffer's head is the last key any of them took.
    return front_->End(view_.m->keyboard.head.load(), outcome);
  }

  const RunnerOptions& options_;
  HeldOutputs held_outputs_;
  MadeBlanks made_blanks_;  // before the front-end: removed after it has ended
  std::unique_ptr<FrontEnd> front_;
  bool attached_ = false;
  MachineSetup setup_;
  MachineView view_;
  SessionSignals signals_;
  std::string program_name_;
  pc::ChannelLines lines_;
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
