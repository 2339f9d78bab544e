// Preparing the target directory: the canonical form of a typed target, and its last level
// made when it does not exist yet.
#pragma once

#include <cstdint>

#include "install/install_state.h"

namespace install {

// What preparing the target came to.
enum class TargetResult : std::uint8_t {
  kReady,    // the directory exists or was made: install into it
  kInvalid,  // no drive, too long a path, a blank in it, or the user asks to try again
  kLeft,     // Esc at "Unable to create directory": the run ends (the target is emptied)
};

// Rewrites run.state.TargetPath as drive, colon, backslash, directories, trailing backslash,
// and makes its last level when it is missing, asking through run.prompts when it cannot.
TargetResult PrepareTarget(InstallRun& run);

}  // namespace install
