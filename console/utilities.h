// Console utilities shared by both programs: the heap-error handler that turns a failed
// allocation into null, the error beep, key flushing, cursor hiding, upper-casing and the
// file-exists test.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/machine/short_string.h"

namespace console {

// The installer's heap-error handler: 1, whatever the size, so a failed allocation yields null.
int HeapErrorNil(std::uint16_t size_requested);

// 350 Hz for 150 ms, then 180 Hz for 150 ms; returns when the sound is over.
void Beep();
// Reads and discards every pending key stroke (both codes of an extended key); never waits.
void FlushKeys();
void CursorOff();  // cursor shape start line 32: hidden
void CursorOn();   // cursor shape 6..7: underline

// 'a'..'z' become 'A'..'Z'; every other character (codes above 127 too) stays. At most 255
// characters are taken.
pc::ShortString<255> UpperCased(std::string_view text);

// Whether a directory entry (file, directory or volume label, any attribute) matches the first
// 79 characters of `name`; wildcards allowed. Every failure of the search reads as false.
bool FileExists(std::string_view name);

}  // namespace console
