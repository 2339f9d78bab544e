// The outside tools the image tests check against (mtools, fsck.fat), run through the shell.
#pragma once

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

}  // namespace testing_support
