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

// The message kinds, as the first word of a line.
inline constexpr std::string_view kMsgWait = "wait";         // wait key|wait TAIL NAME
inline constexpr std::string_view kMsgTone = "tone";         // tone HZ
inline constexpr std::string_view kMsgSilence = "silence";   // silence
inline constexpr std::string_view kMsgDelay = "delay";       // delay MS [SERIAL]
inline constexpr std::string_view kMsgExit = "exit";         // exit CODE NAME
inline constexpr std::string_view kMsgFlush = "flush";       // flush [SERIAL]
inline constexpr std::string_view kMsgEvent = "event";       // event {JSON object}
inline constexpr std::string_view kMsgTypedAhead = "ahead";  // ahead SERIAL NAME
// outcome RESULT [WHY [DRIVE [NEEDED FREE]]]: see ToldOutcome; DRIVE a letter or "-".
inline constexpr std::string_view kMsgOutcome = "outcome";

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
  // incomplete: "room", "not-ready", "write-protected", "full", "denied", "no-drive",
  // "not-a-drive", "missing", "skipped", or empty; left: the key, "Esc" or "F10"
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
