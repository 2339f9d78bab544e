// The key file of a headless run: the keys a person would type, item by item.
//
//   Enter Esc F10 Up ...   named keys, case-insensitive (Shift-F1, Ctrl-A ... as well)
//   Y  n  5  \             a single non-blank character stands for that key
//   "text"                 one key per character; "" stands for one "
//   [ ... ]                all keys inside go into the keyboard buffer at one wait
//   {disk L N}             disk N (1-based; 0 = none) of floppy drive L goes in the drive
//   # ...                  a comment to the end of the line
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace pc {

struct KeyItem {
  enum class Kind { kKeys, kDisk };
  Kind kind = Kind::kKeys;
  std::vector<KeyStroke> keys;  // one key, or a [ ... ] group
  char drive = 0;               // kDisk: the drive letter, upper case
  int disk = 0;                 // kDisk: 1-based index into the drive's list, 0 for none
  int line = 0;                 // where the item starts, 1-based
  int column = 0;
};

struct KeyFileError {
  int line = 0;
  int column = 0;
  std::string message;
};

// Returns false and fills `error` on a syntax error.
bool ParseKeyFile(std::string_view text, std::vector<KeyItem>* items, KeyFileError* error);

}  // namespace pc
