// The summary of a run: the shared activity counts and the end, as text and as JSON.
#include "tools/runner/summary.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/dos/activity.h"
#include "platform/machine/channel.h"

namespace runner {
namespace {

// Turns a RunOutcome and the machine's activity record into lines for a person and JSON for
// programs. SummaryText and SummaryJson draw on the same table of counts and the same drive and
// refusal names; the text drops counts that are 0, while the JSON keeps them. The helpers return
// finished pieces of text that their callers join, and nothing here changes the machine state. Two
// functions also translate statuses: one gives the exit status for a told result, the other the
// kind of end for a status that ended the run.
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
  // With no default in the switch, a compiler can warn when a new kind has no name; a value that
  // matches no case reads as "program".
  return "program";
}

std::string EndLine(const RunOutcome& o) {
  std::string status = " (exit status " + std::to_string(o.status) + ")";
  switch (o.end) {
    case RunEndKind::kProgramEnded:
      // The signal is looked at first because a killed program has no exit code. One killed by
      // signal 11, with status 139, reads "was ended by signal 11 (exit status 139)".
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

// Why an installation is incomplete, in words.
std::string ReasonWords(const pc::ToldOutcome& t) {
  // A drive of 0 means that none was told. Otherwise it is the letter itself, not the number that
  // DriveName takes.
  std::string drive = t.drive != 0 ? std::string(1, t.drive) + ":" : "the target";
  if (t.why == "room") {
    // A negative amount means the need is not known, so neither figure is given.
    if (t.needed < 0) return "not enough room on " + drive;
    return "not enough room on " + drive + " (needs more than " + std::to_string(t.needed) +
           " bytes, " + std::to_string(t.free) + " free)";
  }
  if (t.why == "not-ready") return drive + " is not ready (no disk in the drive)";
  if (t.why == "write-protected") return drive + " is write-protected";
  if (t.why == "full") return drive + " is full";
  if (t.why == "denied") return drive + " refused a file (access denied)";
  if (t.why == "write-error") return "a write to " + drive + " failed (a host I/O error)";
  if (t.why == "no-drive") return "drive " + drive + " is not available";
  if (t.why == "not-a-drive") return "the floppy target typed is not a drive";
  if (t.why == "missing") return "the source does not hold the package's files";
  if (t.why == "skipped") return "a file was skipped at its disk prompt";
  // A reason without words of its own is shown as it came. An empty one stays empty, and
  // OutcomeLine then leaves out the colon.
  return t.why;
}

// Any result other than "complete" or "left" reads as incomplete, the same split that
// StatusOfOutcome makes.
std::string OutcomeLine(const pc::ToldOutcome& t) {
  if (t.result == "complete") return "  the installation is complete\n";
  if (t.result == "left") {
    return "  the installation was left by the user" + (t.why.empty() ? "" : " (" + t.why + ")") +
           "\n";
  }
  std::string why = ReasonWords(t);
  return "  the installation is incomplete" + (why.empty() ? "" : ": " + why) + "\n";
}

// Once something was told, all five keys are present and what is not known is null. A result
// "left" with no reason, drive 0 and -1 for both amounts gives
// {"result":"left","reason":null,"drive":null,"needed":null,"free":null}. An amount of 0 is a real
// figure and stays 0.
std::string OutcomeJson(const std::optional<pc::ToldOutcome>& told) {
  if (!told) return "null";
  std::string j = "{\"result\":";
  pc::AppendJsonString(j, told->result);
  j += ",\"reason\":";
  if (told->why.empty()) {
    j += "null";
  } else {
    pc::AppendJsonString(j, told->why);
  }
  j += ",\"drive\":";
  j += told->drive != 0 ? "\"" + std::string(1, told->drive) + ":\"" : "null";
  auto bytes = [](std::int64_t n) { return n >= 0 ? std::to_string(n) : "null"; };
  return j + ",\"needed\":" + bytes(told->needed) + ",\"free\":" + bytes(told->free) + "}";
}

// Takes a drive number counted from 0 at A, so 2 gives "C:".
std::string DriveName(int d) { return std::string(1, static_cast<char>('A' + d)) + ":"; }

// One count of a drive's activity: its JSON key and its words in the text.
struct Count {
  const char* key;
  // A pointer to a member, so that one table can be read against any drive's activity with
  // a.*field.
  std::uint32_t pc::DriveActivity::*field;
  const char* words;  // after the number; the first count shown has "file(s)" before it
  bool of_files;      // a count of files, not of directories
};

// The order of the rows is the order in both the text and the JSON. A new row appears in both
// without other code, and changing a key changes what readers of the JSON must look for.
constexpr Count kCounts[] = {
    {"created", &pc::DriveActivity::created, "created", true},
    {"replaced", &pc::DriveActivity::replaced, "replaced", true},
    {"written", &pc::DriveActivity::written, "written", true},
    {"erased", &pc::DriveActivity::erased, "erased", true},
    {"renamed", &pc::DriveActivity::renamed, "renamed", true},
    {"directories_made", &pc::DriveActivity::directories_made, "made", false},
};

// "12 files created, 12 written, 1 directory made": the counts that are not 0; empty when all
// are.
std::string CountsText(const pc::DriveActivity& a) {
  std::string text;
  // The noun is said once, with the first file count that is not 0, and agrees with that count
  // alone: replaced 1, written 3 and directories_made 2 give "1 file replaced, 3 written, 2
  // directories made".
  bool files_named = false;
  for (const Count& c : kCounts) {
    std::uint32_t n = a.*c.field;
    if (n == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(n) + " ";
    if (!c.of_files) {
      text += n == 1 ? "directory " : "directories ";
    } else if (!files_named) {
      text += n == 1 ? "file " : "files ";
      files_named = true;
    }
    text += c.words;
  }
  return text;
}

std::string Files(std::uint32_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// One file or directory of the run, and what happened to it, in order.
struct FileChanges {
  std::string path;  // "C:\DIET\MEAL.DAT"
  std::vector<std::string> changes;
};

// The notes of the run grouped by file, in the order each file first changed.
std::vector<FileChanges> ChangedFiles(const pc::ActivitySharedState& a) {
  std::vector<FileChanges> files;
  // Finds a path's place in the vector. The vector keeps the order of first change, which the map,
  // sorted by path, would lose.
  std::map<std::string, std::size_t> index;
  // note_count can be larger than the number of notes kept, so it is cut to the array's size
  // before it is used as a bound.
  std::uint32_t count = std::min<std::uint32_t>(a.note_count, pc::kFileNotes);
  for (std::uint32_t i = 0; i < count; ++i) {
    const pc::FileNote& note = a.notes[i];
    std::string path = DriveName(note.drive) + note.path;
    // For a new path the index stored is the place the push_back below fills; for a known path
    // emplace changes nothing and returns the entry already there.
    auto [at, added] = index.emplace(path, files.size());
    if (added) files.push_back({path, {}});
    std::string change = pc::FileChangeName(note.change);
    // A rename's two names each say the other.
    if (note.change == pc::FileChange::kRenamedTo && i + 1 < count)
      change += " " + DriveName(a.notes[i + 1].drive) + a.notes[i + 1].path;
    // These kinds take the other name from the note before, as kRenamedTo takes it from the note
    // after, so the two notes of a rename must stay neighbours. At either end of the list, where
    // there is no such neighbour, the change stands without a second name.
    if (i > 0 &&
        (note.change == pc::FileChange::kRenamedFrom || note.change == pc::FileChange::kReplacedBy))
      change += " " + DriveName(a.notes[i - 1].drive) + a.notes[i - 1].path;
    files[at->second].changes.push_back(change);
    // The write is carried by the note it followed, so it is listed right after that change.
    if (note.then_written != 0) files[at->second].changes.emplace_back("written");
  }
  return files;
}

std::string StringsJson(const std::vector<std::string>& list) {
  std::string j = "[";
  for (const std::string& text : list) {
    // A length above 1 means that something already follows the bracket; an empty list comes out
    // as [].
    if (j.size() > 1) j += ",";
    pc::AppendJsonString(j, text);
  }
  return j + "]";
}

std::string FilesJson(const pc::ActivitySharedState& a) {
  std::string j = "[";
  for (const FileChanges& f : ChangedFiles(a)) {
    j += j.size() == 1 ? "{\"path\":" : ",{\"path\":";
    pc::AppendJsonString(j, f.path);
    j += ",\"changes\":" + StringsJson(f.changes) + "}";
  }
  return j + "]";
}

// Counts of 0 are written too, so each drive's object has the same keys. Every count can end in a
// comma because "refused" follows.
std::string DriveJson(const pc::DriveActivity& a) {
  std::string j = "{";
  for (const Count& c : kCounts)
    j += "\"" + std::string(c.key) + "\":" + std::to_string(a.*c.field) + ",";
  j += "\"refused\":{";
  // Relies on the refusal kinds being numbered from 0 without gaps. Their names go in unescaped,
  // so they must hold no quotes or backslashes.
  for (int why = 0; why < pc::kWriteRefusals; ++why) {
    j += why == 0 ? "\"" : ",\"";
    j += pc::WriteRefusalName(static_cast<pc::WriteRefusal>(why));
    j += "\":" + std::to_string(a.refused[why]);
  }
  return j + "}}";
}

}  // namespace

// The session asks for this only when the run would otherwise end with status 0, so a failure's
// status is not replaced.
int StatusOfOutcome(const pc::ToldOutcome& told) {
  if (told.result == "complete") return kStatusComplete;
  if (told.result == "left") return kStatusLeft;
  return kStatusIncomplete;
}

// Meant for a status with which the front-end ended the run, not for a program's exit code: a
// program that itself exits with 130 is still reported as kProgramEnded, because the session calls
// this only when end_status_ is set.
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

// One object without a line end, holding the end of the run but no drives or files. A program
// killed by signal 9 gives a null exit_code, signal 9 and status 137.
std::string SummaryEndEvent(const RunOutcome& outcome) {
  auto number = [](const std::optional<int>& n) { return n ? std::to_string(*n) : "null"; };
  std::string j = "{\"event\":\"end\",\"program\":";
  pc::AppendJsonString(j, outcome.program);
  return j + ",\"ended\":\"" + EndName(outcome.end) +
         "\",\"exit_code\":" + number(outcome.exit_code) + ",\"signal\":" + number(outcome.signal) +
         ",\"status\":" + std::to_string(outcome.status) +
         ",\"outcome\":" + OutcomeJson(outcome.told) + "}";
}

// Carries its own prefix and line end because SaySummary may print it alone, while SummaryText
// starts with it.
std::string SummaryEndLine(const RunOutcome& outcome) {
  return "kalorix-pc: " + EndLine(outcome) + "\n";
}

std::string SummaryText(const pc::MachineState& m, const RunOutcome& outcome) {
  std::string text = SummaryEndLine(outcome);
  if (outcome.told) text += OutcomeLine(*outcome.told);
  for (const std::string& changed : outcome.images_changed) text += "  " + changed + "\n";
  // Set by refusals as well as by counts, so a run whose writes were all refused does not also get
  // the closing line about nothing having happened.
  bool any = false;
  for (int d = 0; d < pc::kDriveLetters; ++d) {
    const pc::DriveActivity& a = m.activity.drives[d];
    std::string counts = CountsText(a);
    if (!counts.empty()) {
      any = true;
      text += "  " + DriveName(d) + " " + counts + "\n";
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
  std::string program;
  pc::AppendJsonString(program, outcome.program);
  std::string drives = "{";
  for (int d = 0; d < pc::kDriveLetters; ++d) {
    // A drive the machine does not have is left out, while one that is there but was not touched
    // appears with its zeros.
    if (m.disk.drives[d].kind == pc::DriveKind::kNone) continue;
    if (drives.size() > 1) drives += ",";
    drives += "\"" + DriveName(d) + "\":" + DriveJson(m.activity.drives[d]);
  }
  drives += "}";
  std::uint32_t notes = m.activity.note_count;
  // Compared before subtracting because the numbers are unsigned: with fewer notes than places the
  // difference would wrap to a huge count.
  std::uint32_t unlisted = notes > pc::kFileNotes ? notes - pc::kFileNotes : 0;
  // One field a row: its key and its JSON value.
  const std::pair<const char*, std::string> fields[] = {
      {"program", program},
      {"ended", "\"" + std::string(EndName(outcome.end)) + "\""},
      {"exit_code", number(outcome.exit_code)},
      {"signal", number(outcome.signal)},
      {"status", std::to_string(outcome.status)},
      {"outcome", OutcomeJson(outcome.told)},
      {"images_changed", StringsJson(outcome.images_changed)},
      {"drives", drives},
      {"files", FilesJson(m.activity)},
      {"changes_not_listed", std::to_string(unlisted)},
  };
  // The values are already JSON and are joined as they are, so a text value must be quoted and
  // escaped before it enters the table.
  std::string j = "{";
  for (const auto& [key, value] : fields)
    j += (j.size() > 1 ? ",\"" : "\"") + std::string(key) + "\":" + value;
  return j + "}\n";
}

}  // namespace runner
