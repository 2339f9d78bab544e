// What a machine session asks of whoever shows the machine: the terminal, the headless key file
// with its transcript, and the recording beside the terminal, behind one interface, so that the
// session's loop reads the same for all of them.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frontend/transcript.h"
#include "platform/machine/machine.h"
#include "tools/runner/options.h"
#include "tools/runner/summary.h"

namespace runner {

// The machine as the front-ends see it; the session fills it in as the machine comes up.
struct MachineView {
  pc::MachineState* m = nullptr;
  pid_t program_group = 0;  // every program of the machine; 0 before the first starts
};

// A program found the keyboard buffer empty.
struct KeyWait {
  std::string_view why;     // pc::kWhyKey or pc::kWhyWait
  std::uint32_t tail_seen;  // the buffer's tail count when it looked
  const std::string& program;
};

// Where the started program's standard streams go.
struct ProgramStdio {
  bool input_from_null = false;  // standard input from /dev/null
  int output_fd = -1;            // standard output and error to this descriptor; -1: as they are
};

// An end status, when something means the run is over (the session then ends the programs).
using RunEnd = std::optional<int>;

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // With the machine made: opens what the front-end writes to and takes the terminal over.
  virtual bool Attach(MachineView* view, std::string* error) = 0;
  virtual ProgramStdio Stdio() { return {}; }
  // The program has started (or failed to): the front-end's end of its output may close.
  virtual void ProgramStarted() {}

  // Present a screen where the programs stop: their display memory as it is now (`force`: all
  // of it again).
  virtual void PresentScreen(bool force) = 0;
  // Take keys: a program waits for one.
  virtual RunEnd TakeKeys(const KeyWait& wait) = 0;
  // Report a tone or an event from the programs.
  virtual void Tone(int hz) = 0;
  virtual void Silence() = 0;
  virtual void Delay(std::string_view program, int ms) = 0;
  virtual void Flush() = 0;
  // A program of the machine ended with `code`; `machine_ends` when it was the first one,
  // after which nothing else is shown.
  virtual void ProgramEnded(std::string_view program, int code, bool machine_ends) = 0;
  // A snapshot of a screen the machine showed at another moment (a typed-ahead answer).
  virtual void Snapshot(const pc::MachineState& state, std::string_view program,
                        std::string_view why) = 0;
  // A JSON object a program sent for the transcript.
  virtual void Event(std::string_view json_object) = 0;
  // End: every program has ended with the buffer's head at `head`, the run as `outcome` says.
  // False when what the run wrote could not all be written (it has said so).
  virtual bool End(std::uint32_t head, const RunOutcome& outcome) = 0;

  // The session's loop: descriptors to watch beside the machine's own, how long it may sleep,
  // what came of them, and the job-control signals.
  virtual void AddPollFds(std::vector<pollfd>* fds) { (void)fds; }
  virtual int TimeoutMs(std::int64_t now_ms) {
    (void)now_ms;
    return -1;
  }
  virtual RunEnd Serve(const pollfd* fds, std::int64_t now_ms) {
    (void)fds;
    (void)now_ms;
    return std::nullopt;
  }
  virtual void Signal(int sig) { (void)sig; }
  // Whether the terminal the run is shown on has gone away (its window closed): a SIGHUP then
  // is the terminal's going, not someone's signal. Ask before End, which gives the terminal up.
  virtual bool TerminalGone() const { return false; }
};

// The headless front-end when the options name a key file, else the terminal (with the
// recording around it for --record). Null with a one-line reason when the key file cannot be
// used.
std::unique_ptr<FrontEnd> MakeFrontEnd(const RunnerOptions& options, std::string* error);

// The transcript of a run, when one is asked for: a header, the screens where the programs stop,
// the keys they took, their events and how the run ended. A write that fails is said once and
// ends the run.
class RunTranscript {
 public:
  explicit RunTranscript(const RunnerOptions& options) : options_(options) {}
  // Opens the file and writes the header; `front_end` is "headless" or "terminal".
  bool Open(std::string_view front_end, std::string* error);
  bool Active() const { return writer_.IsOpen(); }
  pc::TranscriptWriter& Writer() { return writer_; }
  // A program waits for a key: the screen it waits on, written out at once.
  RunEnd Wait(const pc::MachineState& m, const KeyWait& wait);
  // Keys the programs took in answer to the last wait written.
  void Keys(const std::vector<pc::KeyStroke>& keys);
  // The keys with tail counts [from, to) in the buffer, as Keys takes them.
  static std::vector<pc::KeyStroke> KeysBetween(const pc::MachineState& m, std::uint32_t from,
                                                std::uint32_t to);
  // A delay starts: its event, after the screen when no snapshot has shown it.
  void Delay(const pc::MachineState& m, std::string_view program, int ms);
  void ProgramEnded(const pc::MachineState& m, std::string_view program, int code);
  // 2 once a write has failed, said the first time.
  RunEnd Check();
  // The end event, then the rest written and the file closed; false when anything failed.
  bool Close(const RunOutcome& outcome);

 private:
  void Tell();

  const RunnerOptions& options_;
  pc::TranscriptWriter writer_;
  bool told_ = false;
  // The last wait written, which the keys taken next answer.
  int wait_seq_ = 0;
  std::string wait_program_;
  std::string_view wait_why_;
};

// How the runner says what went wrong.
void Complain(const std::string& message);
std::int64_t NowMs();

}  // namespace runner
