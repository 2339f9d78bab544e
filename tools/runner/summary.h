// What a run did, said after it: how the program ended and, per drive, the files created,
// replaced, written, erased and renamed, the directories made and the writes refused with
// their reason, from the machine's shared counts (the program's children included); as text
// for standard error, and as JSON with each file and what happened to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/machine/channel.h"
#include "platform/machine/machine.h"

namespace runner {

// How the run ended.
enum class RunEndKind {
  kProgramEnded,  // the program ended by itself (or died of a signal)
  kInterrupted,   // Ctrl-C three times within two seconds
  kKeysRanOut,    // the key file ran out at a wait
  kTerminalGone,  // the terminal went away
  kRunnerSignal,  // kalorix-pc itself got a signal that ends it
  kRunFailed,     // the run's record could not be written
};

struct RunOutcome {
  std::string program;
  RunEndKind end = RunEndKind::kProgramEnded;
  std::optional<int> exit_code;             // kProgramEnded and the program exited
  std::optional<int> signal;                // the signal the program, or kalorix-pc, died of
  int status = 0;                           // kalorix-pc's exit status
  std::optional<pc::ToldOutcome> told;      // what the program said its work came to
  std::vector<std::string> images_changed;  // a sentence each, the image named (HeldImagesChanged)
};

// The exit statuses of --outcome-status for the outcomes a program tells (2 stays bad usage).
inline constexpr int kStatusComplete = 0;
inline constexpr int kStatusIncomplete = 1;
inline constexpr int kStatusLeft = 3;
int StatusOfOutcome(const pc::ToldOutcome& told);

// The kind of end a front-end's end status stands for (124, 129, 130, 2).
RunEndKind EndKindOfStatus(int status);

// The transcript's last event: {"event":"end","ended","exit_code","signal","status","outcome"},
// the summary's own fields for how the run ended.
std::string SummaryEndEvent(const RunOutcome& outcome);
// The first line of the text alone: how the run ended.
std::string SummaryEndLine(const RunOutcome& outcome);
std::string SummaryText(const pc::MachineState& m, const RunOutcome& outcome);
// One JSON object: {"program", "ended", "exit_code", "signal", "status", "outcome",
// "images_changed": [sentences], "drives":
// {"B:": {the counts, "refused": {...}}}, "files": [{"path": "B:\\MEAL.DAT", "changes":
// ["created", "written"]}, ...], "changes_not_listed": N (past the notes the machine keeps)};
// "outcome" null or {"result", "reason", "drive", "needed", "free"} as told.
std::string SummaryJson(const pc::MachineState& m, const RunOutcome& outcome);

}  // namespace runner
