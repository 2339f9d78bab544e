// The setup dialogue: where the distribution is, hard disk or floppies, and the target.
#pragma once

#include <string_view>

#include "platform/machine/short_string.h"

namespace install {

// Asks for the source once; sets State.SourceDir (ending in '\') or `aborted` on Esc.
void AskSourceDir(bool& aborted);
// The hard-drive question, then the matching prompt. `target` is empty when the user left.
void AskInstallTarget(pc::ShortString<255>& target, bool& hard_disk);
pc::ShortString<255> HardDiskTargetPrompt();
pc::ShortString<255> FloppyTargetPrompt();
// The drive form of a typed floppy answer (never empty), or an empty text.
pc::ShortString<255> NormaliseFloppyTarget(std::string_view text);
// At least two floppy drives, by the equipment list word.
bool SecondFloppyPresent();

}  // namespace install
