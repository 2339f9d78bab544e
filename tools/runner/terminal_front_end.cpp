// The terminal front-end of a run: the machine's screen on the terminal wherever the programs
// stop, typed keys into the keyboard buffer, job control, and the programs' own output held
// until the terminal is given back. A transcript, when asked for, records the waits a person
// answered.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos/activity.h"
#include "platform/dos/disk.h"
#include "platform/frontend/charset.h"
#include "platform/frontend/terminal.h"
#include "tools/runner/disk_hint.h"
#include "tools/runner/front_ends.h"
#include "tools/runner/terminal_job.h"

namespace runner {
namespace {

constexpr std::size_t kCapturedOutputLimit = 1 << 20;
// On the sound clock a wait for a key lasts this long: whatever the person takes, the tones
// before it and after it are beeps apart.
constexpr int kWaitSoundMs = 1000;

class TerminalFrontEnd : public TerminalFront {
 public:
  explicit TerminalFrontEnd(const RunnerOptions& o) : transcript_(o) {}

  void Observe(TypingObserver* observer) override { observer_ = observer; }

  bool Attach(MachineView* view, std::string* error) override {
    view_ = view;
    if (!transcript_.Open("terminal", error)) return false;
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
      *error =
          "the terminal front-end needs a terminal on standard input and output "
          "(use --keys FILE for a headless run)";
      return false;
    }
    terminal_ = pc::OpenTerminal(STDIN_FILENO, STDOUT_FILENO, Options(), error);
    if (terminal_ == nullptr) return false;
    InstallFatalSignalHandlers();
    return true;
  }

  // The programs' output would draw over the screen: it is kept and shown at the end.
  ProgramStdio Stdio() override {
    int capture[2] = {-1, -1};
    if (pipe2(capture, O_CLOEXEC) == 0) {
      capture_read_ = capture[0];
      capture_write_ = capture[1];
      fcntl(capture_read_, F_SETFL, O_NONBLOCK);
    }
    return {true, capture_write_};
  }

  void ProgramStarted() override {
    SetProgramGroupForFatalSignals(view_->program_group);
    if (capture_write_ >= 0) close(capture_write_);
    capture_write_ = -1;
  }

  // Frames go out only where the programs stop and wait for the runner (a wait for a key, a
  // delay, a child's start or end), never on a clock: the same run sends the same bytes
  // however fast the machine runs it. The end of the machine is no such stop: it hides the
  // screen at once.
  void PresentScreen(bool force) override { pc::PresentScreen(terminal_, *view_->m, force); }

  RunEnd TakeKeys(const KeyWait& wait) override {
    pc::MachineState& m = *view_->m;
    sound_ms_ += kWaitSoundMs;
    // Keys typed since the program looked have woken it already: it is on its way, not stopped,
    // and its next stop shows the screen.
    bool answered = m.keyboard.tail.load() != wait.tail_seen;
    hint_drive_ = DriveAtWait(m, pc::TakeDrivesUsed(), hint_drive_);
    pc::TerminalWaitHint(terminal_, DiskChangeHint(m, hint_drive_), !answered);
    if (!answered) PresentScreen(false);
    // A terminal run's transcript has its waits too (what a person answered, and when).
    if (transcript_.Active()) {
      // The keys taken since the last wait answered it.
      transcript_.Keys(RunTranscript::KeysBetween(m, last_wait_tail_, wait.tail_seen));
      last_wait_tail_ = wait.tail_seen;
      if (RunEnd end = transcript_.Wait(m, wait)) return end;
    }
    return std::nullopt;
  }

  void Tone(int hz) override {
    transcript_.Writer().Tone(hz);
    pc::TerminalTone(terminal_, sound_ms_);
  }
  void Silence() override {
    transcript_.Writer().Silence();
    pc::TerminalSilence(terminal_, sound_ms_);
  }
  void Delay(std::string_view program, int ms) override {
    sound_ms_ += ms;
    transcript_.Delay(*view_->m, program, ms);
    PresentScreen(false);
  }
  void Flush() override { PresentScreen(false); }

  void ProgramEnded(std::string_view program, int code, bool machine_ends) override {
    transcript_.ProgramEnded(*view_->m, program, code);
    // The end of the machine leaves the alternate screen at once: a frame now is never seen.
    if (!machine_ends) PresentScreen(false);
  }

  void Snapshot(const pc::MachineState& state, std::string_view program,
                std::string_view why) override {
    transcript_.Writer().Screen(state, program, why);
  }

  void Event(std::string_view json_object) override { transcript_.Writer().Raw(json_object); }

  bool End(std::uint32_t head, const RunOutcome& outcome) override {
    if (transcript_.Active())
      transcript_.Keys(RunTranscript::KeysBetween(*view_->m, last_wait_tail_, head));
    if (terminal_ != nullptr) {
      pc::CloseTerminal(terminal_);
      terminal_ = nullptr;
      ShowCapturedOutput();
    }
    return transcript_.Close(outcome);
  }

  void AddPollFds(std::vector<pollfd>* fds) override {
    fds->push_back({STDIN_FILENO, POLLIN, 0});
    fds->push_back({capture_read_, POLLIN, 0});  // a negative descriptor is left out
  }

  int TimeoutMs(std::int64_t now_ms) override {
    return pc::PendingInputTimeoutMs(terminal_, now_ms);
  }

  RunEnd Serve(const pollfd* fds, std::int64_t now_ms) override {
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      if (RunEnd end = ReadTerminal(now_ms)) return end;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) ReadCapture();
    if (pc::PendingInputTimeoutMs(terminal_, now_ms) == 0) {
      std::uint32_t tail = view_->m->keyboard.tail.load();
      pc::ExpirePendingInput(terminal_, *view_->m, now_ms);
      if (view_->m->keyboard.tail.load() != tail) KeysDelivered();
    }
    pc::RepaintScreen(terminal_, false);
    return std::nullopt;
  }

  bool TerminalGone() const override { return terminal_ != nullptr && pc::TerminalGone(terminal_); }

  void Signal(int sig) override {
    switch (sig) {
      case SIGWINCH:
        pc::TerminalResized(terminal_);
        pc::RepaintScreen(terminal_, true);
        break;
      case SIGTSTP:
        Suspend();
        break;
      case SIGCONT:
        // Stopped by someone else (SIGSTOP) and continued: the terminal may be changed.
        pc::TerminalContinued(terminal_);
        pc::RepaintScreen(terminal_, true);
        break;
      default:
        break;
    }
  }

 private:
  static pc::TerminalOptions Options() {
    pc::TerminalOptions options;
    const char* no_color = std::getenv("NO_COLOR");
    options.monochrome = no_color != nullptr && *no_color != '\0';
    if (const char* esc = std::getenv("ESCDELAY")) {
      int ms = std::atoi(esc);
      if (ms > 0) options.esc_delay_ms = ms > 1000 ? 1000 : ms;
    }
    options.codeset = pc::LocaleCodeset();
    return options;
  }

  RunEnd ReadTerminal(std::int64_t now_ms) {
    std::uint8_t buffer[512];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      return 129;  // the terminal went away: nobody can type any more
    }
    if (got < 0) return std::nullopt;
    pc::MachineState& m = *view_->m;
    std::uint32_t tail = m.keyboard.tail.load();
    pc::TerminalRequest request =
        pc::FeedTerminalInput(terminal_, m, buffer, static_cast<std::size_t>(got), now_ms);
    if (m.keyboard.tail.load() != tail) KeysDelivered();
    switch (request) {
      case pc::TerminalRequest::kSuspend:
        Suspend();
        break;
      case pc::TerminalRequest::kInterrupt:
        return 130;
      case pc::TerminalRequest::kNextDisk:
        NextDisk(now_ms);
        break;
      case pc::TerminalRequest::kNone:
        break;
    }
    return std::nullopt;
  }

  void KeysDelivered() {
    if (observer_ != nullptr) observer_->KeysPushed(*view_->m);
  }

  void NextDisk(std::int64_t now_ms) {
    pc::MachineState& m = *view_->m;
    std::uint32_t changes = m.disk.change_count;
    // The drive the hint names, when there is one.
    std::string notice = pc::InsertNextDisk(hint_drive_);
    // The notice starts with the drive ("B: disk 2 of 3").
    if (observer_ != nullptr && m.disk.change_count != changes && notice.size() > 1 &&
        notice[1] == ':' && notice[0] >= 'A' && notice[0] <= 'Z')
      observer_->DiskChanged(notice[0], m.disk.drives[notice[0] - 'A'].current_disk);
    pc::TerminalNotice(terminal_, notice, now_ms);
    pc::TerminalWaitHint(terminal_, DiskChangeHint(m, hint_drive_), pc::TerminalWaiting(terminal_));
  }

  // As a full-screen program suspends: the terminal given back, the machine's programs and the
  // runner's job stopped, and on continuing the terminal taken back and repainted.
  void Suspend() {
    pid_t group = view_->program_group;
    pc::SuspendTerminal(terminal_);
    if (group > 0) kill(-group, SIGSTOP);
    StopJob();
    if (group > 0) kill(-group, SIGCONT);
    pc::ResumeTerminal(terminal_);
    pc::RepaintScreen(terminal_, true);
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

  void ShowCapturedOutput() {
    if (capture_read_ >= 0) ReadCapture();
    if (captured_.empty()) return;
    ssize_t ignored = write(STDERR_FILENO, captured_.data(), captured_.size());
    (void)ignored;
    captured_.clear();
  }

  MachineView* view_ = nullptr;
  RunTranscript transcript_;
  TypingObserver* observer_ = nullptr;
  pc::Terminal* terminal_ = nullptr;
  int capture_read_ = -1;
  int capture_write_ = -1;
  std::string captured_;
  int hint_drive_ = -1;               // the drive the disk-change hint names; -1: no hint
  std::uint32_t last_wait_tail_ = 0;  // the tail count the last wait saw, for the transcript
  // The programs' own time, which tells the tones of one beep from the next: their delays
  // added up, not the time the machine took for them.
  std::int64_t sound_ms_ = 0;
};

}  // namespace

std::unique_ptr<TerminalFront> MakeTerminalFrontEnd(const RunnerOptions& options) {
  return std::make_unique<TerminalFrontEnd>(options);
}

}  // namespace runner
