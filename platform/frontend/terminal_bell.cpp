// The terminal front-end's bell: the programs' tones ring it once per beep, counted on the
// programs' own sound clock so that a slow machine rings the same bells.
#include "platform/frontend/terminal_state.h"

namespace pc {
namespace {

constexpr int kBeepGapMs = 200;     // tones closer than this belong to one beep...
constexpr int kBeepLengthMs = 250;  // ...unless a beep's length has passed since its bell

}  // namespace

void TerminalTone(Terminal* t, std::int64_t sound_ms) {
  terminal_internal::Bell& b = t->bell;
  // A beep is a few tones with short gaps; the bell rings for the first only. Beeps straight
  // after each other (a double beep) have no gap: a beep's length after a bell, the next tone
  // is the next beep's.
  bool quiet = !b.tone_on && sound_ms - b.last_sound_ms >= kBeepGapMs;
  bool next_beep = sound_ms - b.last_bell_ms >= kBeepLengthMs;
  if ((quiet || next_beep) && !t->device.suspended) {
    terminal_internal::Send(t->device, "\a");
    b.last_bell_ms = sound_ms;
  }
  b.tone_on = true;
  b.last_sound_ms = sound_ms;
}

void TerminalSilence(Terminal* t, std::int64_t sound_ms) {
  terminal_internal::Bell& b = t->bell;
  if (b.tone_on) b.last_sound_ms = sound_ms;
  b.tone_on = false;
}

}  // namespace pc
