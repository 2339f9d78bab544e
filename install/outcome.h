// How the run ended, told to the machine for the run's summary (the exit code stays 0):
// complete, incomplete with the first cause the installer met, or left by the user.
#pragma once

#include <cstdint>
#include <string_view>

#include "install/install_state.h"
#include "platform/dos/disk.h"

namespace install {

enum class RunEnd : std::uint8_t {
  kComplete,
  kIncomplete,
  kLeftWithEsc,  // Esc in the dialogue or at "Unable to create directory"
  kLeftWithF10,  // F10 at a disk prompt
};

// Keeps `reason` unless a cause is kept already: the first one is what made it incomplete.
void NoteIncomplete(InstallState& state, const IncompleteReason& reason);
// A failed disk operation on `path`: its drive and, where the result says, why (a refused
// write, a drive without a disk).
void NoteDiskFailure(InstallState& state, std::string_view path, pc::DiskResult result);
// The drive letter of a DOS path, the current drive's for a path without one.
char DriveOfPath(std::string_view path);

// Tells the runner; returns `end` for the caller's own use.
RunEnd TellOutcome(const InstallState& state, RunEnd end);

}  // namespace install
