// The key file of a headless run: the keys a person would type, item by item.
//
//   Enter Esc F10 Up ...   named keys, case-insensitive (Shift-F1, Ctrl-A ... as well)
//   Y  n  5  \             a single non-blank character stands for that key
//   "text"                 one key per character; "" stands for one "
//   [ ... ]                all keys inside go into the keyboard buffer at one wait
//   {disk L N}             disk N (1-based; 0 = none) of floppy drive L goes in the drive
//   # ...                  a comment to the end of the line
#pragma once

#include <cstdint>
#include <memory>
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

// Reads a key file item by item as a stream: memory stays small however long the file is, and
// reading stops at the first syntax error.
class KeyFileReader {
 public:
  KeyFileReader();
  ~KeyFileReader();
  KeyFileReader(const KeyFileReader&) = delete;
  KeyFileReader& operator=(const KeyFileReader&) = delete;

  // Reads the file at `path`; false with "cannot read 'PATH': reason" when it cannot be read
  // (a directory cannot).
  bool Open(const std::string& path, std::string* error);
  // Reads `text`, which must outlive the reader.
  void OpenText(std::string_view text);
  // Whether the file can be read a second time from its start (a regular file can; a pipe
  // cannot).
  bool CanReadAgain() const { return regular_file_; }

  enum class Result : std::uint8_t { kItem, kEnd, kError };
  // The next item. kError fills `error`: a syntax error with its line and column, or a read
  // error with line 0 and the message "cannot read 'PATH': reason".
  Result Next(KeyItem* item, KeyFileError* error);

 private:
  class Parser;
  std::unique_ptr<Parser> parser_;
  bool regular_file_ = false;
};

// The whole of `text` at once. Returns false and fills `error` on a syntax error.
bool ParseKeyFile(std::string_view text, std::vector<KeyItem>* items, KeyFileError* error);

}  // namespace pc
