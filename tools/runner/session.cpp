// The runner's machine session: creates the machine, starts the program, and serves it until it
// ends: waits (snapshots and key-file keys headless, screen updates in the terminal), tones,
// delays and program ends from the channel, typed keys and signals.
#include "tools/runner/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/faults.h"
#include "platform/frontend/charset.h"
#include "platform/frontend/keyfile.h"
#include "platform/frontend/terminal.h"
#include "platform/frontend/transcript.h"
#include "platform/machine/channel.h"
#include "platform/machine/machine.h"
#include "tools/runner/recorder.h"

extern char** environ;

namespace runner {
namespace {

constexpr int kFrameIntervalMs = 16;  // about 60 frames a second
constexpr std::size_t kCapturedOutputLimit = 1 << 20;

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Complain(const std::string& message) {
  std::fprintf(stderr, "kalorix-pc: %s\n", message.c_str());
}

// What the terminal says while a program waits: the disk-change key, when a drive has disks
// to change between (the drive that key changes).
std::string DiskChangeHint(const pc::MachineState& m) {
  for (int d = 0; d < pc::kDriveLetters; ++d) {
    const pc::DriveEntry& e = m.disk.drives[d];
    if (e.kind != pc::DriveKind::kFloppy || e.disk_count < 2) continue;
    std::string now = e.current_disk == 0 ? "empty"
                                          : "disk " + std::to_string(e.current_disk) + " of " +
                                                std::to_string(e.disk_count);
    return "Ctrl-F4 changes the disk in " + std::string(1, static_cast<char>('A' + d)) + ": (now " +
           now + ")";
  }
  return "";
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Called with the drive table set up: a DOS path is found on the drives, and every program
// starts in the host directory of the current DOS directory.
bool LocateProgram(const RunnerOptions& o, ProgramLocation* where, std::string* error) {
  std::string start_dir;
  pc::CurrentHostDir(&start_dir);
  if (o.program.find('/') == std::string::npos) {
    std::string host;
    struct stat st {};
    if (pc::ResolveHostPath(o.program, &host) != pc::kDiskOk || stat(host.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      *error = "no program '" + o.program + "' on the machine's drives";
      return false;
    }
    if (access(host.c_str(), X_OK) != 0) {
      *error = "cannot run '" + o.program + "' (" + host + "): not executable";
      return false;
    }
    where->host_path = host;
    where->name = BaseName(host);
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

pid_t g_program_group = 0;

void OnFatalSignal(int sig) {
  pc::EmergencyRestoreTerminal();
  if (g_program_group > 0) kill(-g_program_group, SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallFatalSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &sa, nullptr);
}

class Session {
 public:
  explicit Session(const RunnerOptions& o) : options_(o) {}

  int Run() {
    std::string error;
    headless_ = !options_.keys_file.empty();
    if (headless_ && !LoadKeys(&error)) return Fail(error);

    machine_fd_ = pc::CreateMachine(options_.mono ? pc::kMonoMode : pc::kColourMode);
    if (machine_fd_ < 0)
      return Fail(std::string("cannot make the machine: ") + std::strerror(errno));
    m_ = pc::Machine();
    if (!pc::ConfigureDrives(options_.drives, options_.cd, &error)) return Fail(error);
    // Armed after the drives are set up, so that only the programs' own operations count.
    for (const std::string& text : options_.faults) {
      pc::FaultSetting setting;
      if (!pc::ParseFaultSetting(text, &setting, &error)) return Fail(error);
      if (setting.fill && m_->disk.drives[setting.drive].kind == pc::DriveKind::kNone)
        return Fail("--fail " + text + ": the machine has no drive " +
                    static_cast<char>('A' + setting.drive) + ":");
      if (!pc::ArmFault(setting)) return Fail(error);
    }
    if (!options_.fault_report.empty()) pc::EnableFaultCounting();
    ProgramLocation where;
    if (!LocateProgram(options_, &where, &error)) return Fail(error);
    program_name_ = where.name;
    m_->headless = headless_ ? 1 : 0;
    m_->real_time = options_.real_time ? 1 : 0;
    m_->snapshot_typed_ahead = headless_ && options_.snapshot_typed_ahead ? 1 : 0;
    m_->heap_limit_bytes = static_cast<std::uint32_t>(options_.heap_bytes);

    if (!options_.transcript.empty() && !transcript_.Open(options_.transcript))
      return Fail("cannot write the transcript '" + options_.transcript +
                  "': " + std::strerror(errno));
    if (!options_.record.empty() && !recording_.Open(options_, &error)) return Fail(error);
    if (!OpenChannel(&error)) return Fail(error);

    if (!headless_) {
      if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0)
        return Fail(
            "the terminal front-end needs a terminal on standard input and output "
            "(use --keys FILE for a headless run)");
      pc::TerminalOptions topts;
      const char* no_color = std::getenv("NO_COLOR");
      topts.monochrome = no_color != nullptr && *no_color != '\0';
      if (const char* esc = std::getenv("ESCDELAY")) {
        int ms = std::atoi(esc);
        if (ms > 0) topts.esc_delay_ms = ms > 1000 ? 1000 : ms;
      }
      topts.codeset = pc::LocaleCodeset();
      terminal_ = pc::OpenTerminal(STDIN_FILENO, STDOUT_FILENO, topts, &error);
      if (terminal_ == nullptr) return Fail(error);
      InstallFatalSignalHandlers();
    }

    sigset_t signals = SessionSignals();
    sigprocmask(SIG_BLOCK, &signals, &saved_mask_);
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

    if (!Start(where, &error)) {
      Shutdown();
      return Fail(error);
    }
    int status = Serve();
    Shutdown();
    if (transcript_failure_told_) status = 2;  // the run's record is lost
    if (!options_.fault_report.empty() && !WriteFaultReport(&error)) return Fail(error);
    return status;
  }

 private:
  int Fail(const std::string& message) {
    Complain(message);
    return 2;
  }

  bool WriteFaultReport(std::string* error) {
    std::ofstream out(options_.fault_report, std::ios::binary | std::ios::trunc);
    out << pc::FaultReport();
    out.close();
    if (!out) {
      *error = "cannot write the fault report '" + options_.fault_report + "'";
      return false;
    }
    return true;
  }

  // A key file that can be read twice is checked whole before the machine starts; a pipe's
  // syntax errors come up at the wait that reaches them.
  bool LoadKeys(std::string* error) {
    if (!keys_.Open(options_.keys_file, error)) return false;
    if (!keys_.CanReadAgain()) return true;
    for (;;) {
      pc::KeyItem item;
      pc::KeyFileError e;
      pc::KeyFileReader::Result r = keys_.Next(&item, &e);
      if (r == pc::KeyFileReader::Result::kEnd) break;
      if (r == pc::KeyFileReader::Result::kError) {
        *error = KeyFileMessage(e);
        return false;
      }
    }
    return keys_.Open(options_.keys_file, error);
  }

  std::string KeyFileMessage(const pc::KeyFileError& e) const {
    if (e.line == 0) return e.message;
    return options_.keys_file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) +
           ": " + e.message;
  }

  // The next item of the key file into `next_key_`; false at its end or on an error (which
  // ends the run).
  bool PeekKey() {
    if (next_key_) return true;
    pc::KeyItem item;
    pc::KeyFileError e;
    switch (keys_.Next(&item, &e)) {
      case pc::KeyFileReader::Result::kItem:
        next_key_ = std::move(item);
        return true;
      case pc::KeyFileReader::Result::kEnd:
        return false;
      case pc::KeyFileReader::Result::kError:
        Complain(KeyFileMessage(e));
        EndPrograms();
        end_status_ = 2;
        return false;
    }
    return false;
  }

  // A transcript that cannot be written ends the run.
  void CheckTranscript() {
    if (!transcript_.Failed() || transcript_failure_told_) return;
    transcript_failure_told_ = true;
    Complain("cannot write the transcript '" + options_.transcript +
             "': " + std::strerror(transcript_.WriteError()));
    EndPrograms();
    if (!end_status_) end_status_ = 2;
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

  bool Start(const ProgramLocation& where, std::string* error) {
    int capture[2] = {-1, -1};
    if (!headless_ && pipe2(capture, O_CLOEXEC) == 0) {
      capture_read_ = capture[0];
      fcntl(capture_read_, F_SETFL, O_NONBLOCK);
    }
    std::string machine_var = std::string(pc::kMachineEnvVar) + "=" + std::to_string(machine_fd_) +
                              "," + std::to_string(channel_write_);
    std::string program_var = std::string(pc::kProgramEnvVar) + "=" + where.name;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (v.starts_with(std::string(pc::kMachineEnvVar) + "=") ||
          v.starts_with(std::string(pc::kProgramEnvVar) + "="))
        continue;
      env.emplace_back(v);
    }
    env.push_back(machine_var);
    env.push_back(program_var);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{where.name};
    args.insert(args.end(), options_.program_args.begin(), options_.program_args.end());
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      *error = std::string("cannot start the program: ") + std::strerror(errno);
      return false;
    }
    pid_t runner_pid = getpid();
    pid_t pid = fork();
    if (pid < 0) {
      *error = std::string("cannot start the program: ") + std::strerror(errno);
      return false;
    }
    if (pid == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != runner_pid) _exit(127);
      sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
      if (!headless_) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        if (capture[1] >= 0) {
          dup2(capture[1], STDOUT_FILENO);
          dup2(capture[1], STDERR_FILENO);
        }
      }
      int err = 0;
      if (!where.host_dir.empty() && chdir(where.host_dir.c_str()) != 0) {
        err = errno;
      } else {
        execve(where.host_path.c_str(), argv.data(), envp.data());
        err = errno;
      }
      ssize_t ignored = write(report[1], &err, sizeof err);
      (void)ignored;
      _exit(127);
    }
    setpgid(pid, pid);
    program_pid_ = pid;
    g_program_group = pid;
    if (capture[1] >= 0) close(capture[1]);
    close(report[1]);
    int err = 0;
    ssize_t got;
    do {
      got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
      waitpid(pid, nullptr, 0);
      program_pid_ = 0;
      *error = "cannot run '" + where.host_path + "': " + std::strerror(err);
      return false;
    }
    return true;
  }

  // The main loop; returns the exit status of the runner.
  int Serve() {
    while (!program_done_ && !end_status_) {
      std::int64_t now = NowMs();
      int timeout = -1;
      if (terminal_ != nullptr) {
        if (busy_) {
          std::int64_t next = last_present_ + kFrameIntervalMs - now;
          timeout = next > 0 ? static_cast<int>(next) : 0;
        }
        int esc = pc::PendingInputTimeoutMs(terminal_, now);
        if (esc >= 0 && (timeout < 0 || esc < timeout)) timeout = esc;
      }
      pollfd fds[4];
      int n = 0;
      fds[n++] = {channel_read_, POLLIN, 0};
      fds[n++] = {signal_fd_, POLLIN, 0};
      int tty_index = -1;
      int capture_index = -1;
      if (terminal_ != nullptr) {
        tty_index = n;
        fds[n++] = {STDIN_FILENO, POLLIN, 0};
      }
      if (capture_read_ >= 0) {
        capture_index = n;
        fds[n++] = {capture_read_, POLLIN, 0};
      }
      int ready = poll(fds, static_cast<nfds_t>(n), timeout);
      if (ready < 0 && errno != EINTR) break;
      now = NowMs();
      if (ready > 0) {
        if ((fds[0].revents & POLLIN) != 0) ReadChannel();
        if ((fds[1].revents & POLLIN) != 0) ReadSignals();
        if (tty_index >= 0 && (fds[tty_index].revents & (POLLIN | POLLHUP)) != 0) ReadTerminal(now);
        if (capture_index >= 0 && (fds[capture_index].revents & (POLLIN | POLLHUP)) != 0)
          ReadCapture();
      }
      if (terminal_ != nullptr) {
        int esc = pc::PendingInputTimeoutMs(terminal_, now);
        if (esc == 0) {
          pc::ExpirePendingInput(terminal_, *m_, now);
          if (recording_.active()) recording_.recorder().KeysPushed(*m_);
          busy_ = true;
        }
        if (busy_ && now - last_present_ >= kFrameIntervalMs) Present(false);
      }
    }
    if (end_status_) return *end_status_;
    // The program ended: what it and its children said before the end comes first.
    ReadChannel();
    transcript_.Screen(*m_, program_name_, pc::kWhyExit);
    transcript_.Exit(program_name_, program_status_);
    if (terminal_ != nullptr) Present(false);
    return program_status_;
  }

  void Present(bool force) {
    pc::PresentScreen(terminal_, *m_, force);
    last_present_ = NowMs();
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

  static std::string_view NextWord(std::string_view* rest) {
    std::size_t space = rest->find(' ');
    std::string_view word = rest->substr(0, space);
    *rest = space == std::string_view::npos ? std::string_view() : rest->substr(space + 1);
    return word;
  }

  static int ToInt(std::string_view text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }

  void HandleMessage(std::string_view line) {
    std::string_view rest = line;
    std::string_view kind = NextWord(&rest);
    if (kind == pc::kMsgWait) {
      std::string_view why = NextWord(&rest);
      auto tail = static_cast<std::uint32_t>(ToInt(NextWord(&rest)));
      OnWait(why == "key" ? pc::kWhyKey : pc::kWhyWait, tail, std::string(rest));
    } else if (kind == pc::kMsgTone) {
      transcript_.Tone(ToInt(rest));
      if (terminal_ != nullptr) pc::TerminalTone(terminal_, NowMs());
    } else if (kind == pc::kMsgSilence) {
      transcript_.Silence();
      if (terminal_ != nullptr) pc::TerminalSilence(terminal_, NowMs());
    } else if (kind == pc::kMsgDelay) {
      transcript_.Delay(ToInt(rest));
      if (terminal_ != nullptr) Present(false);
    } else if (kind == pc::kMsgFlush) {
      if (terminal_ != nullptr) Present(false);
    } else if (kind == pc::kMsgExit) {
      int code = ToInt(NextWord(&rest));
      auto serial = static_cast<std::uint32_t>(ToInt(NextWord(&rest)));
      // Say so when a program crashed (a sanitizer report aborts it): its parent may carry on
      // and end well, and the exit status stays that of the program the runner started.
      for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        if (code == 128 + sig)
          Complain(std::string(rest) + " crashed (signal " + std::to_string(sig) + ")");
      transcript_.Screen(*m_, rest, pc::kWhyExit);
      transcript_.Exit(rest, code);
      if (terminal_ != nullptr) Present(false);
      if (serial != 0) pc::MarkEndRecorded(*m_, serial);  // the parent may paint on
    } else if (kind == pc::kMsgTypedAhead) {
      OnTypedAhead(rest);
    } else if (kind == pc::kMsgEvent) {
      transcript_.Raw(rest);
    }
  }

  // The screen a typed-ahead key answered, as the program sent it: a snapshot of a copy of the
  // machine with those characters on its visible page.
  void OnTypedAhead(std::string_view rest) {
    std::string_view text = NextWord(&rest);
    if (text.size() != pc::kPageBytes) return;
    auto copy = std::make_unique<std::uint8_t[]>(sizeof(pc::MachineState));
    std::memcpy(copy.get(), static_cast<const void*>(m_), sizeof(pc::MachineState));
    auto* state = reinterpret_cast<pc::MachineState*>(copy.get());
    std::uint8_t* page = state->bios_data[pc::kBiosVideoMode] == pc::kMonoMode
                             ? state->mono_memory
                             : state->colour_memory;
    auto nibble = [](char c) {
      return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    };
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
      page[i] = static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1]));
    transcript_.Screen(*state, rest, pc::kWhyTypedAhead);
  }

  void OnWait(std::string_view why, std::uint32_t tail_seen, const std::string& program) {
    if (!headless_) {
      pc::TerminalHint(terminal_, DiskChangeHint(*m_), NowMs());
      Present(false);
      // A terminal run's transcript has its waits too (what a person answered, and when).
      if (transcript_.IsOpen()) {
        transcript_.Screen(*m_, program, why);
        transcript_.Flush();
        CheckTranscript();
      }
      // Keys typed since the program looked have woken it already.
      busy_ = m_->keyboard.tail.load() != tail_seen;
      if (recording_.active()) {
        recording_.recorder().Wait(tail_seen);
        recording_.Write();
      }
      return;
    }
    // Disk changes apply before the next key is delivered.
    while (PeekKey() && next_key_->kind == pc::KeyItem::Kind::kDisk) {
      ApplyDiskChange(*next_key_);
      next_key_.reset();
      if (end_status_) return;
    }
    if (end_status_) return;
    if (!next_key_) {
      transcript_.Screen(*m_, program, pc::kWhyEndOfKeys);
      transcript_.Flush();
      Complain("the key file ran out while " + program + " waited for a key");
      EndPrograms();
      end_status_ = 124;
      return;
    }
    transcript_.Screen(*m_, program, why);
    CheckTranscript();
    if (end_status_) return;
    const auto& keys = next_key_->keys;
    pc::PushKeys(*m_, keys.data(), static_cast<int>(keys.size()));
    next_key_.reset();
  }

  void ApplyDiskChange(const pc::KeyItem& item) {
    std::string error;
    if (!pc::InsertDisk(item.drive, item.disk, &error)) {
      Complain(options_.keys_file + ":" + std::to_string(item.line) + ":" +
               std::to_string(item.column) + ": " + error);
      EndPrograms();
      end_status_ = 2;
      return;
    }
    std::string event = "{\"event\":\"disk\",\"drive\":";
    pc::AppendJsonString(event, std::string(1, item.drive) + ":");
    event += ",\"disk\":" + std::to_string(item.disk) + "}";
    transcript_.Raw(event);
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
          if (terminal_ != nullptr) {
            pc::TerminalResized(terminal_);
            Present(true);
          }
          break;
        case SIGTSTP:
          Suspend();
          break;
        case SIGCONT:
          // Stopped by someone else (SIGSTOP) and continued: the terminal may be changed.
          if (terminal_ != nullptr) {
            pc::TerminalContinued(terminal_);
            Present(true);
          }
          break;
        case SIGPIPE:
          break;
        default:  // SIGTERM, SIGINT, SIGHUP, SIGQUIT: end everything, then die of the signal
          EndPrograms();
          Shutdown();
          signal(sig, SIG_DFL);
          sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
          raise(sig);
          end_status_ = 128 + sig;
          return;
      }
    }
  }

  void ReapProgram() {
    if (program_pid_ <= 0) return;
    int status = 0;
    pid_t got = waitpid(program_pid_, &status, WNOHANG);
    if (got != program_pid_) return;
    program_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    program_pid_ = 0;
    program_done_ = true;
    // Children the program left behind do not outlive the machine.
    kill(-g_program_group, SIGKILL);
  }

  void ReadTerminal(std::int64_t now) {
    std::uint8_t buffer[512];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      // The terminal went away: nobody can type any more.
      EndPrograms();
      end_status_ = 129;
      return;
    }
    if (got < 0) return;
    pc::TerminalRequest request =
        pc::FeedTerminalInput(terminal_, *m_, buffer, static_cast<std::size_t>(got), now);
    if (recording_.active()) recording_.recorder().KeysPushed(*m_);
    busy_ = true;
    switch (request) {
      case pc::TerminalRequest::kSuspend:
        Suspend();
        break;
      case pc::TerminalRequest::kInterrupt:
        EndPrograms();
        end_status_ = 130;
        break;
      case pc::TerminalRequest::kNextDisk: {
        std::uint32_t changes = m_->disk.change_count;
        std::string notice = pc::InsertNextDisk();
        // The notice starts with the drive ("B: disk 2 of 3").
        if (recording_.active() && m_->disk.change_count != changes && notice.size() > 1 &&
            notice[1] == ':' && notice[0] >= 'A' && notice[0] <= 'Z')
          recording_.recorder().DiskChanged(notice[0],
                                            m_->disk.drives[notice[0] - 'A'].current_disk);
        pc::TerminalNotice(terminal_, notice, now);
        break;
      }
      case pc::TerminalRequest::kNone:
        break;
    }
  }

  void ReadCapture() {
    char buffer[4096];
    for (;;) {
      ssize_t got = read(capture_read_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) {
        close(capture_read_);
        capture_read_ = -1;
        return;
      }
      if (got < 0) return;
      if (captured_.size() < kCapturedOutputLimit)
        captured_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // As a full-screen program suspends: the terminal given back, then the whole job stopped
  // (the runner's process group: a make or sh around it too, so the shell gets the terminal),
  // and on continuing the terminal taken back and repainted.
  void Suspend() {
    if (terminal_ == nullptr) return;
    pc::SuspendTerminal(terminal_);
    if (g_program_group > 0) kill(-g_program_group, SIGSTOP);
    StopJob();
    if (g_program_group > 0) kill(-g_program_group, SIGCONT);
    pc::ResumeTerminal(terminal_);
    Present(true);
  }

  static void StopJob() {
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigset_t cont;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    signal(SIGTSTP, SIG_DFL);
    kill(0, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // the default action: stopped here
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    // The continue is ours, not news. The kernel drops SIGTSTP for a group no shell is there
    // to continue (an orphaned one): then only the runner stops, until someone continues it.
    timespec none{};
    if (sigtimedwait(&cont, nullptr, &none) == SIGCONT) return;
    raise(SIGSTOP);
    sigtimedwait(&cont, nullptr, &none);
  }

  void EndPrograms() {
    if (program_pid_ <= 0) return;
    kill(-g_program_group, SIGKILL);
    waitpid(program_pid_, nullptr, 0);
    program_pid_ = 0;
  }

  void Shutdown() {
    // Every program has ended: the buffer's head is the last key any of them took.
    if (recording_.active() && m_ != nullptr) recording_.Finish(m_->keyboard.head.load());
    if (terminal_ != nullptr) {
      pc::CloseTerminal(terminal_);
      terminal_ = nullptr;
      if (capture_read_ >= 0) ReadCapture();
      if (!captured_.empty()) {
        ssize_t ignored = write(STDERR_FILENO, captured_.data(), captured_.size());
        (void)ignored;
        captured_.clear();
      }
    }
    if (!transcript_.Close() && !transcript_failure_told_) {
      transcript_failure_told_ = true;
      Complain("cannot write the transcript '" + options_.transcript +
               "': " + std::strerror(transcript_.WriteError()));
    }
  }

  const RunnerOptions& options_;
  bool headless_ = false;
  pc::KeyFileReader keys_;
  std::optional<pc::KeyItem> next_key_;
  bool transcript_failure_told_ = false;
  std::string program_name_;
  int machine_fd_ = -1;
  pc::MachineState* m_ = nullptr;
  pc::TranscriptWriter transcript_;
  SessionRecording recording_;
  int channel_read_ = -1;
  int channel_write_ = -1;
  int signal_fd_ = -1;
  int capture_read_ = -1;
  std::string captured_;
  std::string pending_;
  sigset_t saved_mask_{};
  pc::TerminalFrontEnd* terminal_ = nullptr;
  pid_t program_pid_ = 0;
  bool program_done_ = false;
  int program_status_ = 0;
  std::optional<int> end_status_;
  bool busy_ = true;
  std::int64_t last_present_ = 0;
};

}  // namespace

int RunMachine(const RunnerOptions& options) {
  Session session(options);
  return session.Run();
}

}  // namespace runner
