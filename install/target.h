// Preparing the target directory: the canonical form of a typed target, and its last level
// made when it does not exist yet.
#pragma once

#include "platform/machine/short_string.h"

namespace install {

// Rewrites `path` as drive, colon, backslash, directories, trailing backslash. True when the
// directory exists or was made, and also (with `path` emptied) when the user chose to leave at
// "Unable to create directory"; false when there is no drive, the path holds a blank, or the
// user asks to try again.
bool PrepareTarget(pc::ShortString<255>& path);

}  // namespace install
