// Turns the bytes a terminal sends for keys into PC keystrokes: xterm, VT220 and Linux console
// sequences, their modifier forms, control keys and UTF-8, reassembled across reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace pc {

// What one decoded piece of input is.
enum class InputKind : std::uint8_t {
  kKey,       // a keystroke for the programs
  kSuspend,   // Ctrl-Z
  kNextDisk,  // Ctrl-F4: put the next disk of the list in the drive
};

struct DecodedInput {
  InputKind kind = InputKind::kKey;
  KeyStroke key;
};

// The decoder's state between reads: the start of a sequence that has not ended yet.
struct KeyDecoder {
  std::string pending;
  std::int64_t pending_since_ms = 0;
  int esc_delay_ms = 25;  // how long an unfinished sequence waits for the rest
  bool after_cr = false;  // a LF right after a CR is the same Enter
};

// Decodes `bytes` that arrived at `now_ms`, appending what they complete to `out`. A sequence
// cut short by the end of `bytes` stays pending until more comes or the delay runs out.
void DecodeKeyBytes(KeyDecoder& d, std::string_view bytes, std::int64_t now_ms,
                    std::vector<DecodedInput>* out);
// Milliseconds until the pending bytes are given up on (0: now), or -1 when none are pending.
int DecoderTimeoutMs(const KeyDecoder& d, std::int64_t now_ms);
// Gives up on the pending bytes once their time has come: a lone Esc becomes the Esc key, the
// unfinished rest of any other sequence is dropped.
void ExpireDecoder(KeyDecoder& d, std::int64_t now_ms, std::vector<DecodedInput>* out);

}  // namespace pc
