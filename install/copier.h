// The file copier: one distribution file from the source into the target, with its date, the
// disk prompt for a missing source and the overwrite question.
#pragma once

#include <cstdint>
#include <string_view>

namespace install {

// `copied` is sticky: set false when the copy fails, true when the source had to be asked for
// (opened after the prompt, or skipped); a copy that works at once leaves it alone. `skipped`
// is written only by the disk prompt.
void CopyFile(std::string_view destination, bool& copied, bool& skipped);

// The largest block of 65534, 32766, ... 2046 bytes the heap gives, or null.
void* AllocateCopyBuffer(std::uint16_t* size);

// "<path> exists. Overwrite it?  Y/N " with the answer echoed; true for Y.
bool AskOverwrite(std::string_view path);

}  // namespace install
