// The terminal front-end: mirrors the machine's visible page on a real terminal and turns the
// bytes typed there into keys in the machine's keyboard buffer. The runner owns one for the
// whole machine, so a child program draws into the same screen with no flash back to the
// shell.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/machine.h"

namespace pc {

struct TerminalOptions {
  bool monochrome = false;  // render in monochrome whatever the video mode (NO_COLOR)
  int esc_delay_ms = 25;    // how long a lone Esc waits for the rest of a sequence
  // The character set of the user's locale (nl_langinfo(CODESET) under LC_CTYPE). Anything but
  // UTF-8 gets the code page's box and shade glyphs from the terminal's line-drawing set, the
  // rest in that character set where it has them and as ASCII stand-ins where it has not.
  std::string codeset = "UTF-8";
};

// Rendering: code page 437 as Unicode (UTF-8) or in the locale's character set; in colour the 16
// foreground and 8 background colours, the blink bit as blinking text (SGR 5); in video mode 7 (and
// with `monochrome`) the monochrome adapter's rendering: normal, bright, underline, reverse and
// invisible text. The 80x25 page sits in the top-left corner of a larger terminal; a smaller one
// shows a notice.

// The terminal front-end's state (platform/frontend/terminal_state.h).
struct Terminal;

// Checks that the terminal can show the machine (TERM, size), saves its settings, and takes it
// over (raw mode, alternate screen). Returns null with a one-line reason otherwise.
Terminal* OpenTerminal(int in_fd, int out_fd, const TerminalOptions& options, std::string* error);

// The programs stop (they wait, delay, start or end a program): sends the cells of their screen
// that changed since the last frame (everything when `force`), the cursor and its shape. Cheap
// when nothing changed.
void PresentScreen(Terminal* t, const MachineState& m, bool force);
// The terminal's own changes (a notice came or went; everything when `force`, as after a new
// size or a stop), drawn over the screen where the programs last stopped: what the programs do
// meanwhile shows only at their next stop. Nothing when no notice changed.
void RepaintScreen(Terminal* t, bool force);

// What typed input asked of the runner beyond keys for the programs.
enum class TerminalRequest : std::uint8_t {
  kNone,
  kSuspend,    // Ctrl-Z
  kNextDisk,   // the disk-change key
  kInterrupt,  // the way out of a hung program
};

// Decodes bytes read from the terminal; keys go into the machine's keyboard buffer, or are held
// back while the terminal is too small to show the screen (they follow once it has been shown,
// see PendingInputTimeoutMs). Ctrl-C is
// the key 3 (with the C key's scan code), as the PC gave it to programs; three of them within
// two seconds also return kInterrupt, the way out of a program that no longer reads keys.
// Ctrl-Z returns kSuspend, Ctrl-F4 kNextDisk; keys typed after Ctrl-F4 in the same bytes are
// held back until the caller has changed the disk (they follow at ExpirePendingInput).
TerminalRequest FeedTerminalInput(Terminal* t, MachineState& m, const std::uint8_t* bytes,
                                  std::size_t count, std::int64_t now_ms);
// Milliseconds until the front-end needs ExpirePendingInput (a pending lone Esc becomes a key,
// a notice goes away, held-back keys can go in), or -1 when nothing is pending.
int PendingInputTimeoutMs(const Terminal* t, std::int64_t now_ms);
// Called when that time has passed; RepaintScreen afterwards.
void ExpirePendingInput(Terminal* t, MachineState& m, std::int64_t now_ms);

// A tone started: rings the bell once per beep (the tones of one beep follow each other closely;
// a console beep lasts 300 ms). `sound_ms` is the programs' clock for their sounds (their delays
// added up), so that a slow machine rings the same bells.
void TerminalTone(Terminal* t, std::int64_t sound_ms);
void TerminalSilence(Terminal* t, std::int64_t sound_ms);

// A line of news shown briefly (for example which disk went into a drive).
void TerminalNotice(Terminal* t, const std::string& text, std::int64_t now_ms);
// The programs wait for a key: a line of help for this wait ("" for none). With a row to spare
// it stays below the page until the next wait says otherwise; without one it covers the page's
// last row while the programs still wait (`waiting`), and the row comes back at their first
// stop after a key went to them.
void TerminalWaitHint(Terminal* t, const std::string& text, bool waiting);
// Whether the programs still wait since the last TerminalWaitHint (no key has gone to them).
bool TerminalWaiting(const Terminal* t);

void TerminalResized(Terminal* t);
// The runner was continued after a stop it did not make itself: raw mode again, repaint all.
void TerminalContinued(Terminal* t);
// Ctrl-Z: give the terminal back as it was; Resume takes it over again and repaints all.
void SuspendTerminal(Terminal* t);
void ResumeTerminal(Terminal* t);

// Whether the terminal has gone away (its window closed, the line hung up, a write failed), so
// that a run ended meanwhile, by SIGHUP for one, can say it ended with its terminal.
bool TerminalGone(const Terminal* t);

// Restores the saved settings and frees the front-end.
void CloseTerminal(Terminal* t);
// Async-signal-safe restore for fatal signals: writes the restore sequence, resets the mode.
void EmergencyRestoreTerminal();

}  // namespace pc
