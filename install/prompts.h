// What the target preparation, the plans, the copier, the dispatcher and the user-record
// preservation ask the user or tell them, behind one interface: the installer's screen answers
// it (screen_prompts.h), and tests answer it from a script.
#pragma once

#include <cstdint>
#include <string_view>

namespace install {

// The answer at the disk prompt for a missing file.
enum class DiskAnswer : std::uint8_t {
  kInserted,  // Enter: look for the file again
  kSkip,      // Esc: go on without it
  kQuit,      // F10: end the program
};

class Prompts {
 public:
  virtual ~Prompts() = default;

  // The message area: each non-empty line on its line; Clear blanks all three.
  virtual void Show(std::string_view line1, std::string_view line2, std::string_view line3) = 0;
  virtual void Clear() = 0;
  // Waits until a key is there and leaves it for the next read.
  virtual void WaitForKey() = 0;

  // "Unable to create directory <directory>" and the choice to leave (Esc: true) or try again.
  virtual bool UnableToCreateDirectoryEscaped(std::string_view directory) = 0;
  // " Insert a prepared disk in <target> ..." (or, `again`, the drive-error notice): true for Esc.
  virtual bool PreparedDiskEscaped(std::string_view target, bool again) = 0;
  // "<source> does not contain the correct files": true when the user gives up (Esc).
  virtual bool CorrectSourceDiskAbandoned(std::string_view source) = 0;
  // " Insert the disk containing <name> ..." for a missing file at `path`.
  virtual DiskAnswer DiskForFile(std::string_view path) = 0;
  // "<path> exists. Overwrite it?  Y/N ": true for Y.
  virtual bool Overwrite(std::string_view path) = 0;
  // "Disk copy error. Continue?  Y/N": true for Y.
  virtual bool ContinueAfterCopyError() = 0;
  // " Insert the second disk in <directory> ...": true for Enter, false for Esc.
  virtual bool SecondDiskInserted(std::string_view directory) = 0;
  // The notices that wait for a key (left unread): too little room on the hard disk, a disk
  // file that cannot be read or written, no memory to keep the user's records.
  virtual void NoSpace() = 0;
  virtual void DiskFileError() = 0;
  virtual void NoMemoryForRecords() = 0;
};

}  // namespace install
