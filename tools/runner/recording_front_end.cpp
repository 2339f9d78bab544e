// The recording front-end: the terminal's, with every key the programs read written to the
// --record file as a key file that a headless run replays.
#include "tools/runner/front_ends.h"
#include "tools/runner/recorder.h"

namespace runner {
namespace {

// Wraps a terminal front-end and forwards the calls to it, adding the recording at four points:
// Attach opens the file, the observer callbacks log pushed keys and disk changes, TakeKeys closes
// an item at a wait, and End closes the recording.
class RecordingFrontEnd : public FrontEnd, private TypingObserver {
 public:
  RecordingFrontEnd(const RunnerOptions& o, std::unique_ptr<TerminalFront> terminal)
      : options_(o), terminal_(std::move(terminal)) {
    // The terminal is given this object's address, so the object has to stay where it was built;
    // the factory creates it on the heap.
    terminal_->Observe(this);
  }

  bool Attach(MachineView* view, std::string* error) override {
    // The file is opened first, so a recording that cannot be written fails the run before the
    // terminal is attached.
    if (!recording_.Open(options_, error)) return false;
    return terminal_->Attach(view, error);
  }
  ProgramStdio Stdio() override { return terminal_->Stdio(); }
  void ProgramStarted() override { terminal_->ProgramStarted(); }
  void PresentScreen(bool force) override { terminal_->PresentScreen(force); }

  RunEnd TakeKeys(const KeyWait& wait) override {
    // The terminal serves the wait first, and a wait that ends the run closes no item here; End
    // does that with the final head. Recording afterwards is sound because `tail_seen` was fixed
    // when the program began to wait: keys pushed meanwhile have counts from there on and belong
    // to the next item, as does a disk changed before them.
    RunEnd end = terminal_->TakeKeys(wait);
    if (end) return end;
    recording_.Recorder().Wait(wait.tail_seen);
    recording_.Write();
    return std::nullopt;
  }

  void Tone(int hz) override { terminal_->Tone(hz); }
  void Silence() override { terminal_->Silence(); }
  void Delay(std::string_view program, int ms) override { terminal_->Delay(program, ms); }
  void Flush() override { terminal_->Flush(); }
  void ProgramEnded(std::string_view program, int code, bool machine_ends) override {
    terminal_->ProgramEnded(program, code, machine_ends);
  }
  void Snapshot(const pc::MachineState& state, std::string_view program,
                std::string_view why) override {
    terminal_->Snapshot(state, program, why);
  }
  void Event(std::string_view json_object) override { terminal_->Event(json_object); }

  // Every program has ended: the buffer's head is the last key any of them took.
  bool End(std::uint32_t head, const RunOutcome& outcome) override {
    // The last item is written and the file closed before the terminal's own ending, whose result
    // is the one returned.
    recording_.Finish(head);
    return terminal_->End(head, outcome);
  }

  void AddPollFds(std::vector<pollfd>* fds) override { terminal_->AddPollFds(fds); }
  int TimeoutMs(std::int64_t now_ms) override { return terminal_->TimeoutMs(now_ms); }
  RunEnd Serve(const pollfd* fds, std::int64_t now_ms) override {
    return terminal_->Serve(fds, now_ms);
  }
  void Signal(int sig) override { terminal_->Signal(sig); }
  bool TerminalGone() const override { return terminal_->TerminalGone(); }

 private:
  // Called by the terminal through TypingObserver, which is inherited privately so that other code
  // cannot feed the recorder through this class.
  void KeysPushed(const pc::MachineState& m) override { recording_.Recorder().KeysPushed(m); }
  void DiskChanged(char drive, int disk) override {
    recording_.Recorder().DiskChanged(drive, disk);
  }

  // Held by reference and read again in Attach, so the options must outlive this front-end.
  const RunnerOptions& options_;
  std::unique_ptr<TerminalFront> terminal_;
  SessionRecording recording_;
};

}  // namespace

std::unique_ptr<FrontEnd> MakeRecordingFrontEnd(const RunnerOptions& options,
                                                std::unique_ptr<TerminalFront> terminal) {
  return std::make_unique<RecordingFrontEnd>(options, std::move(terminal));
}

}  // namespace runner
