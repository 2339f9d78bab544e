// The runner's command line: kalorix-pc [OPTION]... PROGRAM [ARGUMENT]...
#pragma once

#include <string>
#include <vector>

namespace runner {

struct RunnerOptions {
  bool mono = false;
  std::string keys_file;   // headless when set
  std::string transcript;  // where snapshots and events go
  std::string record;      // terminal runs: where the keys the programs read are recorded
  bool real_time = false;
  bool snapshot_typed_ahead = false;  // --snapshot-typed-ahead
  std::vector<std::string> drives;    // --drive L=DIR..., in the order given
  std::string cd;                     // --cd PATH
  long heap_bytes = 0;                // --heap N; 0: the program's own default
  std::string resolve;                // --resolve DOSPATH
  std::vector<std::string> faults;  // --fail KIND:N..., in the order given (checked by the parser)
  std::string fault_report;         // --fault-report FILE
  std::string summary;              // --summary FILE: what the run did, as JSON
  bool outcome_status = false;      // --outcome-status: exit with the outcome the program told
  bool help = false;
  bool version = false;
  std::string runner_command = "kalorix-pc";  // how the runner was started (its argv[0])
  std::vector<std::string> command_line;      // every argument as given, argv[0] first
  std::string program;                        // a host path when it holds '/', otherwise a DOS path
  std::vector<std::string> program_args;
};

// Returns false with a one-line message (without the "kalorix-pc: " prefix) on bad usage.
bool ParseRunnerOptions(int argc, char** argv, RunnerOptions* options, std::string* error);

std::string UsageText();

}  // namespace runner
