// The outside tools the image tests check against (mtools, fsck.fat), run through the shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ShellOutput {
  int status = -1;   // the exit status; -1 when the command did not exit normally
  std::string text;  // standard output and error together
};

// Runs a shell command with mtools' geometry check off (our blank images are standard ones).
ShellOutput Shell(const std::string& command);

// The lines of fsck.fat's report `text` on `image` beyond its banner and summary line: none for
// a clean image.
std::vector<std::string> FsckFindings(const std::string& image, const std::string& text);

// fsck.fat OPTIONS on the volume that starts `offset` bytes into `image` (fsck.fat reads no
// offset, so it checks a copy of the bytes from there on); its report names `image`.
ShellOutput FsckVolume(const std::string& image, std::uint64_t offset, const std::string& options);

}  // namespace testing_support
