// The installer's outcome for the machine: the causes noted on the way and the one message.
#include "install/outcome.h"

#include <string>

#include "platform/dos/activity.h"
#include "platform/machine/channel.h"

namespace install {
namespace {

// The empty word stands for an unknown cause, and TellOutcome relies on it to leave the drive out.
const char* WhyWord(WhyIncomplete why) {
  switch (why) {
    case WhyIncomplete::kNoRoom:
      return "room";
    case WhyIncomplete::kNotReady:
      return "not-ready";
    case WhyIncomplete::kWriteProtected:
      return "write-protected";
    case WhyIncomplete::kFull:
      return "full";
    case WhyIncomplete::kDenied:
      return "denied";
    case WhyIncomplete::kWriteError:
      return "write-error";
    case WhyIncomplete::kNoDrive:
      return "no-drive";
    case WhyIncomplete::kNotADrive:
      return "not-a-drive";
    case WhyIncomplete::kMissingFiles:
      return "missing";
    case WhyIncomplete::kSkipped:
      return "skipped";
    case WhyIncomplete::kUnknown:
      break;
  }
  return "";
}

}  // namespace

// The first known cause stays and later ones are ignored. A reason of kUnknown does not close the
// slot, so a known cause can still replace it. Incomplete is not set here; that is left to the
// callers.
void NoteIncomplete(InstallState& state, const IncompleteReason& reason) {
  if (state.Reason.why == WhyIncomplete::kUnknown) state.Reason = reason;
}

void NoteDiskFailure(InstallState& state, std::string_view path, pc::DiskResult result) {
  char drive = DriveOfPath(path);
  pc::WriteRefusal refusal{};
  IncompleteReason reason{WhyIncomplete::kUnknown, drive};
  // DriveOfPath can return 0, so the letter is checked before it becomes a drive number counted
  // from 0: 'B' gives 1.
  if (drive >= 'A' && drive <= 'Z' && pc::RefusalOf(drive - 'A', result, &refusal)) {
    switch (refusal) {
      case pc::WriteRefusal::kWriteProtected:
        reason.why = WhyIncomplete::kWriteProtected;
        break;
      case pc::WriteRefusal::kFull:
        reason.why = WhyIncomplete::kFull;
        break;
      case pc::WriteRefusal::kNotReady:
        reason.why = WhyIncomplete::kNotReady;
        break;
      case pc::WriteRefusal::kDenied:
        reason.why = WhyIncomplete::kDenied;
        break;
      case pc::WriteRefusal::kWriteError:
        reason.why = WhyIncomplete::kWriteError;
        break;
    }
  }
  // A failure that RefusalOf cannot explain leaves the record untouched, its drive included.
  if (reason.why != WhyIncomplete::kUnknown) NoteIncomplete(state, reason);
}

// A path such as "b:\diet" gives 'B' (98 - 32 = 66). One without a drive prefix belongs to the
// current drive, and 0 means that this could not be found out.
char DriveOfPath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') {
    char c = path[0];
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  std::string current;
  if (pc::CurrentDir(0, &current) != pc::kDiskOk || current.empty()) return 0;
  return current[0];
}

// Returns end unchanged, so that a caller can tell the outcome and return it in one statement.
RunEnd TellOutcome(const InstallState& state, RunEnd end) {
  pc::ToldOutcome told;
  switch (end) {
    case RunEnd::kComplete:
      told.result = "complete";
      break;
    case RunEnd::kIncomplete: {
      const IncompleteReason& r = state.Reason;
      told.result = "incomplete";
      told.why = WhyWord(r.why);
      if (!told.why.empty() && r.drive >= 'A' && r.drive <= 'Z') told.drive = r.drive;
      // The two numbers are told together or not at all: a free of -1, meaning not known, holds
      // back needed as well.
      if (r.why == WhyIncomplete::kNoRoom && r.needed >= 0 && r.free >= 0) {
        told.needed = r.needed;
        told.free = r.free;
      }
      break;
    }
    // When the user left, the key is the cause told, even if state.Reason holds one noted earlier.
    case RunEnd::kLeftWithEsc:
      told.result = "left";
      told.why = "Esc";
      break;
    case RunEnd::kLeftWithF10:
      told.result = "left";
      told.why = "F10";
      break;
  }
  pc::NotifyOutcome(told);
  return end;
}

}  // namespace install
