// The file copier: one distribution file from the source into the target, with its date, the
// disk prompt for a missing source and the overwrite question.
#pragma once

#include <cstdint>
#include <string_view>

#include "install/install_state.h"
#include "platform/dos/holders.h"

namespace install {

enum class CopyOutcome : std::uint8_t {
  kCopied,   // the target holds the source's bytes and date
  kKept,     // the target's file was left as it was (N at the question, or it is the source)
  kSkipped,  // Esc at the disk prompt: no copy, and the installation is incomplete
  kFailed,   // the copy could not be made; nothing half-copied is left
  kQuit,     // F10 at the disk prompt
};

struct CopyResult {
  CopyOutcome outcome = CopyOutcome::kCopied;
  bool source_asked = false;  // the source was missing at first and the disk prompt shown
};

// Copies the file of `destination`'s name from run.state.SourceDir to `destination`.
CopyResult CopyFile(InstallRun& run, std::string_view destination);

// What a plan's copies came to, read the way the plans always have: `group_ok` turns false
// with a failed copy and true again whenever a source had to be asked for; `missing` stays
// true once any file was skipped or failed.
struct CopyTally {
  bool group_ok = true;
  bool missing = false;
  void Note(const CopyResult& result);
};

struct CopyBuffer {
  pc::HeapBlock block;
  std::uint16_t size = 0;
};
// The largest block of 65534, 32766, ... 2046 bytes the heap gives, or none.
CopyBuffer AllocateCopyBuffer();

}  // namespace install
