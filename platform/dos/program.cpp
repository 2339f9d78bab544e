// Program start and end, and child programs.
#include "platform/dos/program.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/disk_image.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/faults.h"
#include "platform/machine/channel.h"
#include "platform/machine/machine.h"
#include "platform/machine/process_start.h"

namespace pc {
namespace {

ExitProcedure g_exit_proc = nullptr;
// Not null at any time: SetConsoleOutputHook turns a null handler into SystemConsoleOutput, so
// callers use it unchecked. RunProgram compares it with SystemConsoleOutput to decide whether a
// child's output must pass through here.
ConsoleOutputHandler g_console_output = SystemConsoleOutput;
int g_last_run_error = 0;
int g_last_exit_code = 0;

using OutputSink = void (*)(const std::uint8_t* bytes, std::size_t count);

std::string BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The program's name on the machine: kalorix-install is INSTALL.EXE, RESPACK.EXE stays itself.
std::string DosName(std::string name) {
  // Compared before the name is upper-cased, so only the lower-case prefix is taken off.
  constexpr std::string_view kPrefix = "kalorix-";
  if (name.compare(0, kPrefix.size(), kPrefix) == 0) name.erase(0, kPrefix.size());
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The length is tested first because size() - 4 would wrap round for a shorter name. TOOL
  // becomes TOOL.EXE, and A.B becomes A.B.EXE.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".EXE") != 0) name += ".EXE";
  return name;
}

void PrintHelp(const std::string& name, const std::string& self, const std::string& c_dir) {
  std::printf(
      "Usage: %s [PARAMETER]...\n"
      "Run %s, a program of the Kalorix kit's virtual PC. Started from a shell, it starts\n"
      "itself again under kalorix-pc on a new machine, PARAMETERs passed on, whose drives are\n"
      "  C: %s\n"
      "  Z: the host's root directory, with the current directory on it.\n"
      "To give it other drives, start it with kalorix-pc, for example:\n"
      "  kalorix-pc --drive A=DIR:1.44M --drive C=DIR --cd 'C:\\' %s\n"
      "In a terminal one Ctrl-C goes to the program and three within two seconds end the run.\n"
      "\n"
      "  --help     show this help and exit\n"
      "  --version  show the version and exit\n"
      "\n"
      "Exit status: kalorix-install's says how the installation came out: 0 complete,\n"
      "1 incomplete, 3 left by the user (Esc, F10); 2 is bad usage; otherwise it is the\n"
      "program's own exit code or the runner's (see kalorix-pc(1)).\n",
      name.c_str(), DosName(name).c_str(),
      c_dir.empty() ? "$XDG_DATA_HOME/kalorix/c" : c_dir.c_str(), self.c_str());
}

// The current host directory as a directory of drive Z:, which maps the host's root.
std::string CurrentDirectoryOnZ() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return "Z:\\";
  std::string dos = "Z:";
  for (const char* p = cwd; *p != '\0'; ++p) dos += *p == '/' ? '\\' : *p;
  return dos;
}

// Starts this program again under the runner that lies beside it (or on the PATH), with its
// parameters; --help and --version are answered here and start nothing.
[[noreturn]] void RestartUnderRunner(int argc, char** argv) {
  std::string self(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) {
    std::fprintf(stderr, "kalorix: cannot find this program's own file\n");
    std::exit(2);
  }
  // readlink returns a count and writes no terminator, so the string is cut to that length. It
  // must not change after this: the argument list below points into its buffer.
  self.resize(static_cast<std::size_t>(n));
  std::string name = argc > 0 && argv[0][0] != '\0' ? BaseName(argv[0]) : BaseName(self);
  std::string c_dir = disk_internal::DefaultHardDiskDirectory();
  // Only the first parameter can ask for help or the version. The same words further on reach the
  // loop below and are refused as unknown options.
  if (argc > 1) {
    std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
      PrintHelp(name, self, c_dir);
      // Output that could not be written, as on a full disk, turns the exit status into 1.
      std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
    if (first == "--version") {
      std::printf("%s %s\n", name.c_str(), KALORIX_VERSION);
      std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
  }
  // A script tells an installation's outcome by the exit status (kalorix-pc --outcome-status).
  std::vector<char*> args = {const_cast<char*>("kalorix-pc"), const_cast<char*>("--outcome-status"),
                             const_cast<char*>("--"), self.data()};
  // Checked before any exec, so a usage error starts nothing. A lone "-" is no option and is
  // passed on.
  for (int i = 1; i < argc; ++i) {
    // The programs read no options: one is a mistake, not a parameter to pass on.
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "%s: unknown option '%s'\nTry '%s --help' for more information.\n",
                   name.c_str(), argv[i], name.c_str());
      std::exit(2);
    }
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  std::fprintf(stderr,
               "%s: started outside a machine: running it on a new one, drive C: %s and Z: "
               "the host's root (current directory %s)\n",
               name.c_str(), c_dir.empty() ? "(none)" : c_dir.c_str(),
               CurrentDirectoryOnZ().c_str());
  // Beside it in a build or bin/; bin/ from an installation's lib/kalorix/dist; the PATH.
  for (const char* relative : {"/kalorix-pc", "/../../../bin/kalorix-pc"}) {
    // execv returns only when it failed, so reaching the next round means trying the next place.
    // From /opt/k/lib/kalorix/dist the second one resolves to /opt/k/bin/kalorix-pc.
    std::string runner = OwnDirectory() + relative;
    execv(runner.c_str(), args.data());
  }
  execvp("kalorix-pc", args.data());
  std::fprintf(stderr, "%s: must be started by kalorix-pc, which was not found: %s\n", name.c_str(),
               std::strerror(errno));
  std::exit(2);
}

}  // namespace

// RestartUnderRunner does not return, so past that line the channel descriptor is there to be
// used.
void StartProgram(int argc, char** argv) {
  std::optional<int> channel_fd = AttachMachineFromEnvironment();
  if (!channel_fd) RestartUnderRunner(argc, argv);
  SetChannelFd(*channel_fd);
  const char* name = std::getenv(kProgramEnvVar);
  // RunChildImpl sets this variable for a child, which so learns the name it was run by; the file
  // name serves only where the variable is missing or empty.
  if (name != nullptr && *name != '\0') {
    SetProgramName(name);
  } else {
    SetProgramName(argc > 0 ? BaseName(argv[0]) : std::string("PROGRAM"));
  }
  ResetConsoleState();
}

void EndProgram(int code) {
  // The procedure is taken out before it is called. One that installs another through SetExitProc
  // extends the chain, one that installs none ends it, and one that calls EndProgram itself is not
  // entered a second time.
  while (g_exit_proc != nullptr) {
    ExitProcedure next = g_exit_proc;
    g_exit_proc = nullptr;
    next();
  }
  // After the exit procedures, which may still write: stdio's buffers go out first, then the
  // drives are committed, so the commit comes after what those buffers held.
  std::fflush(nullptr);
  disk_internal::CommitAtProgramEnd();
  std::exit(code);
}

ExitProcedure ExitProc() { return g_exit_proc; }
void SetExitProc(ExitProcedure procedure) { g_exit_proc = procedure; }

namespace {

// Reads what the child writes on the terminal `master` and hands it on, until the child ends.
int PumpUntilExit(pid_t pid, int master, OutputSink sink) {
  std::uint8_t buffer[4096];
  int status = 0;
  bool master_open = true;
  // The child's end is asked for only in a round that brought no bytes, so steady output is
  // drained before the exit is noticed. The poll's 50 ms bound how long a silent child's end can
  // go unseen.
  for (;;) {
    if (master_open) {
      pollfd pfd{master, POLLIN, 0};
      int ready = poll(&pfd, 1, 50);
      if (ready > 0) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
          sink(buffer, static_cast<std::size_t>(n));
          continue;
        }
        // Linux reports EIO here once the last holder of the slave end has closed it. From then on
        // waitpid may block, where WNOHANG without the poll would spin.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) master_open = false;
      }
    }
    pid_t got = waitpid(pid, &status, master_open ? WNOHANG : 0);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) break;
  }
  // What it wrote just before its end.
  if (master_open) {
    // Non-blocking, because a process the child left behind may still hold the slave end open, and
    // a plain read would then wait for it.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    for (;;) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      sink(buffer, static_cast<std::size_t>(n));
    }
  }
  return status;
}

// A pseudo-terminal in raw mode, so the child's output comes byte for byte and unbuffered as
// on a console. Returns false when none can be had.
bool OpenRawTerminal(int* master, int* slave) {
  // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal; O_CLOEXEC
  // keeps this descriptor out of programs started later.
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return false;
  char name[128];
  // The slave end can be opened only after it has been granted and unlocked.
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
    close(m);
    return false;
  }
  int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    close(m);
    return false;
  }
  termios t{};
  if (tcgetattr(s, &t) == 0) {
    // Without raw mode the terminal would turn each "\n" of the output into "\r\n".
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
  }
  *master = m;
  *slave = s;
  return true;
}

// A descriptor closed when it goes out of scope.
class ScopedFd {
 public:
  ScopedFd() = default;
  // Two copies would close the same number twice, the second time perhaps on a descriptor opened
  // since.
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Close(); }
  int get() const { return fd_; }
  // For filling an empty object only: a descriptor already held would be overwritten, not closed.
  int* Out() { return &fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    // Makes a second Close do nothing, so RunChildImpl can close the slave early and leave the
    // rest to the destructor.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The child's wait status, its output passed to `sink` on the way when it has a terminal.
int WaitForChild(pid_t pid, int master, OutputSink sink) {
  int status = 0;
  if (master >= 0) return PumpUntilExit(pid, master, sink);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// With a sink, output travels from the child's descriptors 1 and 2 through the slave end to the
// master, which WaitForChild reads and hands to the sink. With none, both descriptors stay as they
// are and this only waits.
ChildOutcome RunChildImpl(const std::string& host_path, const std::vector<std::string>& args,
                          const std::string& name, const std::string& host_dir, OutputSink sink) {
  ChildOutcome outcome;
  ProcessImage image;
  image.path = host_path;
  image.dir = host_dir;
  image.args.push_back(name);
  image.args.insert(image.args.end(), args.begin(), args.end());
  image.env = EnvironmentWith({std::string(kProgramEnvVar) + "=" + name});
  ScopedFd master;
  ScopedFd slave;
  // Where no terminal can be had, the run goes on without the sink: both descriptors stay -1, so
  // nothing is redirected.
  if (sink != nullptr && !OpenRawTerminal(master.Out(), slave.Out())) sink = nullptr;
  NotifyFlush();
  disk_internal::WriteHeldBackDrives();  // the child reads the disks as this program left them
  ProcessStart start;
  int slave_fd = slave.get();
  outcome.start_error = start.Fork(image, [slave_fd] {
    // Output to the pseudo-terminal when there is one.
    if (slave_fd >= 0) {
      // The copies made by dup2 do not carry O_CLOEXEC, so they outlast the exec while slave_fd
      // itself is closed by it.
      dup2(slave_fd, STDOUT_FILENO);
      dup2(slave_fd, STDERR_FILENO);
    }
  });
  if (outcome.start_error != 0) return outcome;
  // While this process held the slave end too, reading the master could never tell that the last
  // writer had gone.
  slave.Close();
  int exec_error = start.StartError();
  int status = WaitForChild(start.Pid(), master.get(), sink);
  // Looked at only after the wait, so a child whose exec failed is still reaped. Its wait status
  // is then dropped, and no program end is notified.
  if (exec_error != 0) {
    outcome.start_error = exec_error;
    return outcome;
  }
  // These waits report only exits and deaths by signal, so the other case is a signal: SIGKILL,
  // number 9, gives 137.
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  NotifyProgramEnd(name, outcome.exit_code);
  return outcome;
}

// Shapes the child's raw bytes as a write to handle 1, so the installed handler sees them like
// this program's own output.
void SendToHook(const std::uint8_t* bytes, std::size_t count) {
  ConsoleOutputRequest request;
  request.function = kConsoleWrite;
  request.handle = 1;
  request.data = bytes;
  request.count = count;
  g_console_output(request);
}

// Host errors with no closer match, ENOEXEC among them, come out as a bad format.
int StartErrorCode(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kFileNotFound;
    case EACCES:
    case EPERM:
      return kAccessDenied;
    case ENOMEM:
    case E2BIG:
      return kNotEnoughMemory;
    default:
      return kBadFormat;
  }
}

}  // namespace

ChildOutcome RunChild(const std::string& host_path, const std::vector<std::string>& args,
                      const std::string& name, const std::string& host_dir) {
  return RunChildImpl(host_path, args, name, host_dir, nullptr);
}

ProgramRun RunProgram(std::string_view path, std::string_view params) {
  // Longer text is cut, not refused: of 200 characters of parameters the first 126 are passed on,
  // and the event below reports the cut forms.
  std::string_view program = path.substr(0, 79);
  std::string_view tail = params.substr(0, 126);
  ProgramRun run;
  std::string dos_dir;
  CurrentDir(0, &dos_dir);
  // Each later step runs only while this is kDiskOk, so the first error is the one reported.
  run.error = FaultAt(FaultKind::kRunProgram);
  // The program file as the host starts it, in the host directory of the current directory
  // (or a private one, where the disk has none).
  HostProgram file;
  // Declared out here because the child runs in its directory: it has to last until RunChildImpl
  // returns.
  HostWorkDir work_dir;
  if (run.error == kDiskOk) run.error = ProgramForHost(program, &file);
  if (run.error == kDiskOk) run.error = work_dir.Take();
  std::string name = file.name;
  if (run.error == kDiskOk) {
    std::vector<std::string> args;
    std::size_t i = 0;
    // Splits at blanks and tabs alone; quotes mean nothing, so a "b c" gives the three arguments
    // a, "b and c". Trailing blanks end with i equal to start and add no empty argument.
    while (i < tail.size()) {
      while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
      std::size_t start = i;
      while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') ++i;
      if (i > start) args.emplace_back(tail.substr(start, i - start));
    }
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // Output passes through a handler a launcher installed; the system's goes to the host.
    OutputSink sink = g_console_output != SystemConsoleOutput ? SendToHook : nullptr;
    ChildOutcome outcome = RunChildImpl(file.path, args, name, work_dir.Path(), sink);
    run.error = outcome.start_error == 0 ? 0 : StartErrorCode(outcome.start_error);
    // An exit code counts only where error is 0; a failed start reports 0 here.
    run.exit_code = outcome.start_error == 0 ? outcome.exit_code : 0;
    // The child may have written anywhere on the drives.
    disk_internal::ForgetAllowances();
  }
  // Set on every call, also when nothing was started, so both values always describe the same,
  // latest run.
  g_last_run_error = run.error;
  g_last_exit_code = run.exit_code;
  std::string event = "{\"event\":\"run\",\"program\":";
  AppendJsonString(event, program);
  event += ",\"params\":";
  AppendJsonString(event, tail);
  event += ",\"dir\":";
  AppendJsonString(event, dos_dir);
  event += ",\"error\":" + std::to_string(run.error) +
           ",\"exit_code\":" + std::to_string(run.exit_code) + "}";
  NotifyEvent(event);
  return run;
}

int LastRunError() { return g_last_run_error; }
int LastExitCode() { return g_last_exit_code; }

ConsoleOutputHandler GetConsoleOutputHook() { return g_console_output; }

void SetConsoleOutputHook(ConsoleOutputHandler handler) {
  g_console_output = handler != nullptr ? handler : SystemConsoleOutput;
}

void ConsoleOutput(ConsoleOutputRequest& request) { g_console_output(request); }

void SystemConsoleOutput(ConsoleOutputRequest& request) {
  // Carries on after a partial write or a signal and stops at the first real error, returning the
  // bytes that got out.
  auto put = [](int fd, const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = write(fd, bytes + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  };
  switch (request.function) {
    case kConsoleCharOut:
      put(STDOUT_FILENO, &request.character, 1);
      break;
    case kConsoleDirectIo:
      // 0xFF asks for a key instead of printing. It does not wait: with no key ready, character
      // comes back 0 and input_ready false.
      if (request.character == 0xFF) {
        request.input_ready = KeyAvailable();
        request.character = request.input_ready ? ReadKey() : 0;
      } else {
        put(STDOUT_FILENO, &request.character, 1);
      }
      break;
    case kConsoleStringOut: {
      if (request.data == nullptr) break;
      // "Hi$" writes two bytes. The search has no other limit, so the dollar sign must be there.
      std::size_t n = 0;
      while (request.data[n] != '$')
        ++n;  // the text ends at its dollar sign, as the caller promises
      put(STDOUT_FILENO, request.data, n);
      break;
    }
    case kConsoleWrite:
      request.written =
          request.data == nullptr ? 0 : put(request.handle, request.data, request.count);
      break;
    default:
      break;
  }
}

std::string OwnDirectory() {
  std::string self(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return ".";
  self.resize(static_cast<std::size_t>(n));
  std::size_t slash = self.rfind('/');
  // For a program lying in the root directory this is empty, so appending "/kalorix-pc" still
  // gives a valid path.
  return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

}  // namespace pc
