// The three front-ends behind runner::FrontEnd, for MakeFrontEnd to put together.
#pragma once

#include <memory>
#include <string>

#include "tools/runner/front_end.h"

namespace runner {

// Told what typing on the terminal did, for a recording of it.
class TypingObserver {
 public:
  virtual ~TypingObserver() = default;
  // Keys went into the keyboard buffer.
  virtual void KeysPushed(const pc::MachineState& m) = 0;
  // The disk-change key put disk `disk` in drive `drive`.
  virtual void DiskChanged(char drive, int disk) = 0;
};

class TerminalFront : public FrontEnd {
 public:
  virtual void Observe(TypingObserver* observer) = 0;
};

// Keys from the options' key file, snapshots to their transcript. Null with the reason when the
// key file cannot be read or has a syntax error.
std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd(const RunnerOptions& options, std::string* error);
// The machine's screen on the terminal on standard input and output.
std::unique_ptr<TerminalFront> MakeTerminalFrontEnd(const RunnerOptions& options);
// `terminal`, with the keys the programs read recorded to the options' --record file.
std::unique_ptr<FrontEnd> MakeRecordingFrontEnd(const RunnerOptions& options,
                                                std::unique_ptr<TerminalFront> terminal);

}  // namespace runner
