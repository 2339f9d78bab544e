// Writes key items as key-file text a person can read, for recorded sessions.
#pragma once

#include <string>
#include <string_view>

#include "platform/frontend/keyfile.h"
#include "platform/machine/machine.h"

namespace pc {

// The word the key file writes one key as outside "text": its name (Enter, F10, Ctrl-A ...) or
// the character itself; empty when the key can only go into "text" (a blank, a character the
// key file gives another meaning, one above 127) or cannot be written at all.
std::string KeyWord(KeyStroke key);
// True when the key is a character that "text" writes as itself: a printable character with
// the scan code its key has, or a code page 437 character above 127 with scan code 0.
bool IsTextKey(KeyStroke key);

// Builds key-file text item by item; the text parses back to the same items, so that a
// headless run delivers the same keys at the same waits.
//
// Layout: consecutive one-key items of characters become one "text" (a "text" is one item per
// character, so the meaning is the same); a group is written [ ... ] on one line; a disk change
// {disk L N} stands on a line of its own; a line ends after an item that ends with Enter and
// before it grows past about 76 columns.
class KeyFileWriter {
 public:
  void Add(const KeyItem& item);
  // A line "# TEXT" of its own.
  void AddComment(std::string_view text);
  // The lines completed so far, each ending in '\n'; they are not returned again.
  std::string TakeLines();
  // The rest, the last line included.
  std::string Finish();

 private:
  void FlushRun();
  void Emit(const std::string& word);
  void EndLine();

  std::string run_;   // characters of one-key items waiting to be written as "text"
  std::string line_;  // the line being built
  std::string done_;  // completed lines not yet taken
};

}  // namespace pc
