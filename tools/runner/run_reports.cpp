// The summary and the fault report, written when the run ends.
#include "tools/runner/run_reports.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos/faults.h"
#include "platform/frontend/output_file.h"

namespace runner {
namespace {

// Both reports go out through WriteWhole, which turns a failed write into one line naming the
// report, its path and the system's reason. The functions here print nothing about a failure
// themselves; the session does that with the text left in error.
bool WriteWhole(const std::string& path, const std::string& text, const char* what,
                std::string* error) {
  if (pc::WriteOutputFile(path, text)) return true;
  *error = std::string("cannot write the ") + what + " '" + path + "': " + std::strerror(errno);
  return false;
}

}  // namespace

bool SaySummary(const RunnerOptions& options, const pc::MachineState& m, const RunOutcome& outcome,
                std::string* error) {
  // The text goes out before the JSON is tried, so a failed file write still leaves it on standard
  // error.
  if (!options.summary.empty() || isatty(STDERR_FILENO) != 0)
    std::fputs(SummaryText(m, outcome).c_str(), stderr);
  else if (outcome.end == RunEndKind::kKeysRanOut)
    std::fputs(SummaryEndLine(outcome).c_str(), stderr);
  if (options.summary.empty()) return true;
  return WriteWhole(options.summary, SummaryJson(m, outcome), "summary", error);
}

bool WriteFaultReport(const std::string& path, std::string* error) {
  return WriteWhole(path, pc::FaultReport(), "fault report", error);
}

}  // namespace runner
