// The summary of a run: the shared activity counts and the end, as text and as JSON.
#include "tools/runner/summary.h"

#include "platform/dos/activity.h"
#include "platform/machine/channel.h"

namespace runner {
namespace {

const char* EndName(RunEndKind end) {
  switch (end) {
    case RunEndKind::kProgramEnded:
      return "program";
    case RunEndKind::kInterrupted:
      return "interrupt";
    case RunEndKind::kKeysRanOut:
      return "keys-ran-out";
    case RunEndKind::kTerminalGone:
      return "terminal-gone";
    case RunEndKind::kRunnerSignal:
      return "signal";
    case RunEndKind::kRunFailed:
      return "run-failed";
  }
  return "program";
}

std::string EndLine(const RunOutcome& o) {
  std::string status = " (exit status " + std::to_string(o.status) + ")";
  switch (o.end) {
    case RunEndKind::kProgramEnded:
      if (o.signal) return o.program + " was ended by signal " + std::to_string(*o.signal) + status;
      return o.program + " ended with exit code " + std::to_string(o.exit_code.value_or(0));
    case RunEndKind::kInterrupted:
      return "the run was ended by Ctrl-C pressed three times" + status;
    case RunEndKind::kKeysRanOut:
      return "the run was ended: the key file ran out while " + o.program + " waited" + status;
    case RunEndKind::kTerminalGone:
      return "the run was ended: the terminal went away" + status;
    case RunEndKind::kRunnerSignal:
      return "the run was ended by signal " + std::to_string(o.signal.value_or(0));
    case RunEndKind::kRunFailed:
      return "the run was ended: its record could not be written" + status;
  }
  return o.program;
}

std::string Files(std::uint32_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

std::string DriveName(int d) { return std::string(1, static_cast<char>('A' + d)) + ":"; }

bool Active(const pc::DriveActivity& a) {
  return a.created != 0 || a.written != 0 || a.erased != 0;
}

}  // namespace

RunEndKind EndKindOfStatus(int status) {
  switch (status) {
    case 124:
      return RunEndKind::kKeysRanOut;
    case 129:
      return RunEndKind::kTerminalGone;
    case 130:
      return RunEndKind::kInterrupted;
    default:
      return RunEndKind::kRunFailed;
  }
}

std::string SummaryEndLine(const RunOutcome& outcome) {
  return "kalorix-pc: " + EndLine(outcome) + "\n";
}

std::string SummaryText(const pc::MachineState& m, const RunOutcome& outcome) {
  std::string text = SummaryEndLine(outcome);
  bool any = false;
  for (int d = 0; d < pc::kDriveLetters; ++d) {
    const pc::DriveActivity& a = m.activity.drives[d];
    if (Active(a)) {
      any = true;
      text += "  " + DriveName(d) + " " + Files(a.created) + " created, " +
              std::to_string(a.written) + " written, " + std::to_string(a.erased) + " erased\n";
    }
    for (int why = 0; why < pc::kWriteRefusals; ++why) {
      std::uint32_t n = a.refused[why];
      if (n == 0) continue;
      any = true;
      text += "  " + DriveName(d) + " " + pc::WriteRefusalName(static_cast<pc::WriteRefusal>(why)) +
              ": " + Files(n) + " could not be written\n";
    }
  }
  if (!any) text += "  no file was created, written or erased\n";
  return text;
}

std::string SummaryJson(const pc::MachineState& m, const RunOutcome& outcome) {
  // Written as the transcript is, so that the runner needs no JSON library (the demo builds it
  // with a compiler alone); the tests read it back with one.
  auto number = [](const std::optional<int>& n) { return n ? std::to_string(*n) : "null"; };
  std::string j = "{\"program\":";
  pc::AppendJsonString(j, outcome.program);
  j += ",\"ended\":\"";
  j += EndName(outcome.end);
  j += "\",\"exit_code\":" + number(outcome.exit_code) + ",\"signal\":" + number(outcome.signal) +
       ",\"status\":" + std::to_string(outcome.status) + ",\"drives\":{";
  bool first = true;
  for (int d = 0; d < pc::kDriveLetters; ++d) {
    if (m.disk.drives[d].kind == pc::DriveKind::kNone) continue;
    const pc::DriveActivity& a = m.activity.drives[d];
    j += first ? "\"" : ",\"";
    first = false;
    j += DriveName(d) + "\":{\"created\":" + std::to_string(a.created) +
         ",\"written\":" + std::to_string(a.written) + ",\"erased\":" + std::to_string(a.erased) +
         ",\"refused\":{";
    for (int why = 0; why < pc::kWriteRefusals; ++why) {
      j += why == 0 ? "\"" : ",\"";
      j += pc::WriteRefusalName(static_cast<pc::WriteRefusal>(why));
      j += "\":" + std::to_string(a.refused[why]);
    }
    j += "}}";
  }
  j += "}}\n";
  return j;
}

}  // namespace runner
