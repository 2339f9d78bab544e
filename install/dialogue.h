// The setup dialogue: where the distribution is, hard disk or floppies, and the target.
#pragma once

#include <string_view>

#include "install/install_state.h"
#include "platform/machine/short_string.h"

namespace install {

// Asks for the source once and sets SourceDir (ending in '\'; empty after Esc): kDone, or
// kAborted on Esc.
StepResult AskSourceDir(InstallState& state);
// What the target question came to; TargetPath is empty but for kGiven.
enum class TargetAnswer : std::uint8_t {
  kGiven,
  kEscaped,         // Esc at the question or at a target prompt
  kNoSecondFloppy,  // "B Drive is not available"
  kNotADrive,       // a floppy entry that is not in a drive form
};
// The hard-drive question, then the matching prompt: sets TargetPath (empty when the user left)
// and HardDisk (left as it was on Esc at the question).
TargetAnswer AskInstallTarget(InstallState& state);
pc::ShortString<255> HardDiskTargetPrompt();
struct FloppyTarget {
  pc::ShortString<255> path;  // empty unless kGiven
  TargetAnswer answer = TargetAnswer::kGiven;
};
FloppyTarget FloppyTargetPrompt();
// The drive form of a typed floppy answer (never empty), or an empty text.
pc::ShortString<255> NormaliseFloppyTarget(std::string_view text);
// At least two floppy drives, by the equipment list word.
bool SecondFloppyPresent();

}  // namespace install
