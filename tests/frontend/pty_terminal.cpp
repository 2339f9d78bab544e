// The pseudo-terminal and libvterm behind the terminal tests.
#include "tests/frontend/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/machine/cp437.h"

namespace testterm {
namespace {

// The monotonic clock keeps the wait deadlines right when the system time is changed. 2 s and
// 345,678,901 ns give 2345.
std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// In the child: the test's environment for the program.
void SetEnvironment(const std::vector<std::string>& env) {
  // The defaults go in before the caller's entries so that those can override them. LC_ALL and
  // LC_CTYPE are removed because either would take precedence over LANG.
  setenv("TERM", "xterm", 1);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  unsetenv("NO_COLOR");
  unsetenv("ESCDELAY");
  for (const std::string& e : env) {
    // Only the first '=' splits an entry, so a value may contain more of them. "NAME=" and a bare
    // "NAME" both remove the variable.
    std::size_t eq = e.find('=');
    std::string name = e.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : e.substr(eq + 1);
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
}

winsize SizeOf(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  return ws;
}

void Say(const std::string& text) {
  ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

// A job-control shell's part for one job: the job runs as its own foreground process group;
// when it stops the shell takes the terminal, says so and waits for a line; then puts the job in
// the foreground again and continues it.
[[noreturn]] void RunJob(char** argv) {
  // Once the job owns the terminal this process is in the background, where its own tcsetpgrp
  // calls would raise SIGTTOU and stop it.
  signal(SIGTTOU, SIG_IGN);
  // The pipe holds the job back until it has its own process group and the terminal; otherwise the
  // program could start in the background and be stopped at its first read.
  int ready[2];
  if (pipe(ready) != 0) _exit(127);
  pid_t job = fork();
  if (job == 0) {
    // With its copy of the write end closed, the job reads end-of-file and exits if the parent
    // dies before giving the word.
    close(ready[1]);
    char go = 0;
    if (read(ready[0], &go, 1) != 1) _exit(127);
    // An ignored signal stays ignored across exec, so the program would otherwise inherit the
    // shell's setting.
    signal(SIGTTOU, SIG_DFL);
    execv(argv[0], argv);
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  ssize_t ignored = write(ready[1], "g", 1);
  (void)ignored;
  for (;;) {
    int status = 0;
    // WUNTRACED makes a stop return here as well as an end.
    if (waitpid(job, &status, WUNTRACED) != job) _exit(127);
    if (WIFSTOPPED(status)) {
      tcsetpgrp(STDIN_FILENO, getpgrp());
      Say("[job stopped]\r\n");
      char c = 0;
      while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
      }
      // The terminal is handed over before SIGCONT, so the job does not wake up in the background.
      // The negative pid continues its whole group.
      tcsetpgrp(STDIN_FILENO, job);
      kill(-job, SIGCONT);
      continue;
    }
    tcsetpgrp(STDIN_FILENO, getpgrp());
    // A death by signal is reported as shells do: SIGTERM (15) gives 143.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Say("[job exited " + std::to_string(code) + "]\r\n");
    _exit(code);
  }
}

}  // namespace

std::string BinPath(const std::string& name) { return std::string(KALORIX_BIN_DIR) + "/" + name; }

// Builds only the emulator; the pty comes with Launch or OpenInProcess. libvterm keeps `this` for
// its callbacks, so the object must stay at one address. They are installed before the reset so
// that the properties it announces reach OnTermProp.
PtyTerminal::PtyTerminal(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);  // SetUtf8 to change
  vterm_output_set_callback(vt_, &PtyTerminal::OnOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  callbacks_.settermprop = &PtyTerminal::OnTermProp;
  callbacks_.bell = &PtyTerminal::OnBell;
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_reset(screen_, 1);
}

// Kills only a child whose exit has not been collected, since a collected pid may already belong
// to another process.
PtyTerminal::~PtyTerminal() {
  if (pid_ > 0 && exit_status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  vterm_free(vt_);
}

bool PtyTerminal::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return Launch(argv, env, false);
}

// Here pid_ is the small shell, not the program, so WaitExit reports the code the shell passes on.
bool PtyTerminal::StartAsJob(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env) {
  return Launch(argv, env, true);
}

// True means only that the fork succeeded; a program that cannot be executed shows up later as
// exit code 127. The parent keeps the slave end open, which lets it query the settings and unread
// input.
bool PtyTerminal::Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         bool as_job) {
  winsize ws = SizeOf(rows_, cols_);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return false;
  // The program should hold the terminal only as descriptors 0 to 2; the copies dup2 makes do not
  // carry the close-on-exec flag.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Taken before the child exists, so these are the settings from before the program touched them.
  tcgetattr(slave_, &initial_);
  std::vector<std::string> args = argv;
  std::vector<char*> c_args;
  for (auto& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // Only a session leader without a controlling terminal can acquire one, so setsid must precede
    // TIOCSCTTY.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    SetEnvironment(env);
    if (as_job) RunJob(c_args.data());
    execv(c_args[0], c_args.data());
    _exit(127);
  }
  return true;
}

// The returned descriptor still belongs to this object, whose destructor closes it; callers must
// not.
int PtyTerminal::OpenInProcess() {
  winsize ws = SizeOf(rows_, cols_);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return -1;
  return slave_;
}

void PtyTerminal::SetUtf8(bool utf8) { vterm_set_utf8(vt_, utf8 ? 1 : 0); }

// Repeats after short writes and interruptions; on another error the remaining bytes are dropped
// without a report.
void PtyTerminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Zero unread bytes on the slave means the program has taken its input, not that it has acted on
// it.
bool PtyTerminal::WaitInputRead(int quiet_ms) {
  return WaitFor(
      [this] {
        int waiting = 0;
        return ioctl(slave_, FIONREAD, &waiting) == 0 && waiting == 0;
      },
      quiet_ms);
}

// Does at most one read, and gives the same bytes to the raw log and the emulator. Parsing them
// can call OnOutput, which writes replies to the pty before this returns.
void PtyTerminal::Pump(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[65536];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return;
  output_.append(buffer, static_cast<std::size_t>(n));
  last_output_ms_ = NowMs();
  vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
  vterm_screen_flush_damage(screen_);
}

// Each output moves the deadline on: with quiet_ms 500, output 400 ms after the start extends it
// to 900. The cap of kLongestWaitMs, or quiet_ms if longer, ends the wait on a program that never
// falls silent. The condition is tested before the time, so at least once.
bool PtyTerminal::WaitFor(const std::function<bool()>& done, int quiet_ms) {
  std::int64_t start = NowMs();
  std::int64_t last_word = start + (quiet_ms > kLongestWaitMs ? quiet_ms : kLongestWaitMs);
  for (;;) {
    if (done()) return true;
    std::int64_t now = NowMs();
    std::int64_t deadline = (last_output_ms_ > start ? last_output_ms_ : start) + quiet_ms;
    if (deadline > last_word) deadline = last_word;
    std::int64_t left = deadline - now;
    if (left <= 0) return false;
    // Short slices let conditions that come with no output, such as a process ending, be noticed
    // within about 20 ms.
    Pump(static_cast<int>(left < 20 ? left : 20));
  }
}

bool PtyTerminal::WaitForText(int row, std::string_view text, int quiet_ms) {
  return WaitFor([&] { return RowText(row).find(text) != std::string::npos; }, quiet_ms);
}

// Returns the raw wait status, to be decoded with WIFEXITED and the like, or -1 on timeout. The
// status is kept because a child can be collected only once.
int PtyTerminal::WaitExit(int quiet_ms) {
  if (exit_status_ >= 0) return exit_status_;
  bool ended = WaitFor(
      [this] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exit_status_ = status;
        return true;
      },
      quiet_ms);
  if (!ended) return -1;
  // What it wrote last is still in the pty.
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    Pump(0);
  }
  return exit_status_;
}

// Sees stops of the direct child only, so it suits Start; under StartAsJob the program is a
// grandchild.
bool PtyTerminal::WaitStopped(int quiet_ms) {
  return WaitFor(
      [this] {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status);
      },
      quiet_ms);
}

void PtyTerminal::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // The emulator is resized first, so that what the program redraws on the signal is laid out at
  // the new size.
  vterm_set_size(vt_, rows, cols);
  winsize ws = SizeOf(rows, cols);
  ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the foreground group
}

// Losing the master end hangs up the slave, as a closed terminal window does. The -1 keeps the
// destructor from closing the descriptor twice.
void PtyTerminal::CloseWindow() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// Empty cells become spaces, so trailing blanks are kept. The text is UTF-8, so a byte offset need
// not equal a column.
std::string PtyTerminal::RowText(int row) const {
  std::string text;
  for (int col = 0; col < cols_; ++col) {
    VTermScreenCell cell = Cell(row, col);
    pc::AppendUtf8(text, cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]));
  }
  return text;
}

VTermScreenCell PtyTerminal::Cell(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
  return cell;
}

VTermPos PtyTerminal::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos;
}

std::string PtyTerminal::Dump() const {
  std::string dump = "screen seen (" + std::to_string(cols_) + "x" + std::to_string(rows_) +
                     (alt_screen_ ? ", alternate" : ", main") + "):\n";
  for (int row = 0; row < rows_; ++row) dump += "|" + RowText(row) + "|\n";
  VTermPos cursor = Cursor();
  dump += "cursor row " + std::to_string(cursor.row) + " col " + std::to_string(cursor.col) +
          (cursor_visible_ ? " shown" : " hidden") + "\n";
  return dump;
}

termios PtyTerminal::SlaveSettings() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

void PtyTerminal::OnOutput(const char* bytes, std::size_t len, void* user) {
  // The emulator's replies (device attributes, cursor reports) go back as typed input.
  static_cast<PtyTerminal*>(user)->Write(std::string_view(bytes, len));
}

// Called while Pump feeds the emulator, so these fields are only as fresh as the last output read.
int PtyTerminal::OnTermProp(VTermProp prop, VTermValue* val, void* user) {
  auto* self = static_cast<PtyTerminal*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = val->boolean != 0;
  if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape_ = val->number;
  return 1;
}

int PtyTerminal::OnBell(void* user) {
  ++static_cast<PtyTerminal*>(user)->bells_;
  return 1;
}

}  // namespace testterm
