// Messages from the programs of a machine to its runner: waits, tones, delays, program ends and
// transcript events. One line per message, written in one call to a pipe every program
// inherits, so messages from a parent and its child arrive in the order they happened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pc {

enum class WaitKind : std::uint8_t {
  kKeyRead,       // a key read found the buffer empty
  kKeyAvailable,  // a wait until a key is available found the buffer empty
};

// The messages, one a line, its first word the kind; the Notify functions below write them and
// ParseChannelMessage reads them:
//   wait key TAIL NAME     NAME's key read found the buffer empty (TAIL: the tail it saw)
//   wait wait TAIL NAME    NAME's wait for a key (a look at the buffer) found it empty
//   tone HZ                a tone starts
//   silence                the tone stops
//   delay MS SERIAL NAME   NAME's delay of MS milliseconds starts
//   flush [SERIAL]         a program flushed the keyboard buffer
//   exit CODE SERIAL NAME  a child program NAME ended with CODE (its parent says so)
//   ahead SERIAL NAME      NAME's key read found its key typed ahead
//   event {JSON object}    a whole transcript event
//   outcome RESULT [WHY [DRIVE [NEEDED FREE]]]
//                          the installation's outcome (see ToldOutcome; DRIVE a letter or "-")
// SERIAL numbers a screen the program waits to see recorded (pc::MarkSnapshotRecorded) before
// it goes on; 0 or none: it does not wait.
inline constexpr std::string_view kMsgWait = "wait";
inline constexpr std::string_view kMsgTone = "tone";
inline constexpr std::string_view kMsgSilence = "silence";
inline constexpr std::string_view kMsgDelay = "delay";
inline constexpr std::string_view kMsgExit = "exit";
inline constexpr std::string_view kMsgFlush = "flush";
inline constexpr std::string_view kMsgEvent = "event";
inline constexpr std::string_view kMsgTypedAhead = "ahead";
inline constexpr std::string_view kMsgOutcome = "outcome";

// One message as the runner reads it; the fields its kind has are set, the others left 0.
struct ChannelMessage {
  enum class Kind : std::uint8_t {
    kUnknown,
    kWait,
    kTone,
    kSilence,
    kDelay,
    kFlush,
    kExit,
    kTypedAhead,
    kEvent,
    kOutcome,
  };
  Kind kind = Kind::kUnknown;
  WaitKind wait = WaitKind::kKeyRead;  // kWait
  std::uint32_t tail = 0;              // kWait: the buffer's tail the program saw
  int number = 0;                      // kTone: HZ; kDelay: MS; kExit: CODE
  std::uint32_t serial = 0;            // kDelay, kFlush, kExit, kTypedAhead
  // kWait, kDelay, kExit, kTypedAhead: the program's name; kEvent: the JSON; kOutcome: its
  // words.
  std::string_view text;
};

// `line` without its newline; an unknown kind gives kUnknown.
ChannelMessage ParseChannelMessage(std::string_view line);

// The channel's bytes as they come, cut into whole lines.
class ChannelLines {
 public:
  void Append(const char* data, std::size_t size) { pending_.append(data, size); }
  // The next whole line without its newline, valid until the next call; false when none is
  // whole yet.
  bool Next(std::string_view* line);

 private:
  std::string pending_;
  std::size_t start_ = 0;  // where the next line begins in pending_
};

// The channel's write end; -1 with no runner.
void SetChannelFd(int fd);
int ChannelFd();

// The name this program was started by (INSTALL.EXE, or the host file's name).
void SetProgramName(std::string_view name);
const std::string& ProgramName();

// `keyboard_tail` is the buffer's tail the program saw empty, so the runner can tell whether
// keys have come since.
void NotifyWait(WaitKind kind, std::uint32_t keyboard_tail);
void NotifyTone(int hz);
void NotifySilence();
void NotifyDelay(int ms);
void NotifyFlush();
// A key read found its key typed ahead: no wait shows the screen it answers, so the runner takes
// its snapshot now, and the program waits for it before it reads on.
void NotifyTypedAhead();
void NotifyProgramEnd(std::string_view name, int code);
// How a program's work came out, told before it ends for the run's summary (the installer's:
// whether the package is installed, and why not where it knows); its exit code stays its own.
struct ToldOutcome {
  std::string result;  // "complete", "incomplete" or "left" (the user left)
  // incomplete: "room", "not-ready", "write-protected", "full", "denied", "write-error",
  // "no-drive", "not-a-drive", "missing", "skipped", or empty; left: the key, "Esc" or "F10"
  std::string why;
  char drive = 0;            // 'A'..'Z': the drive the reason is about; 0 for none
  std::int64_t needed = -1;  // "room": the free bytes it needs more than
  std::int64_t free = -1;    // "room": the free bytes there were
};
void NotifyOutcome(const ToldOutcome& outcome);
// The words after kMsgOutcome read back; false when they are not an outcome.
bool ParseOutcome(std::string_view words, ToldOutcome* outcome);

// A whole transcript event, a JSON object such as {"event":"run",...}.
void NotifyEvent(std::string_view json_object);

// Tests without a runner see every message here instead.
void SetChannelObserver(std::function<void(std::string_view line)> observer);

// Appends UTF-8 `text` as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace pc
