// The outside tools the image tests check against (mtools, fsck.fat), run through the shell.
#pragma once

#include <cstdint>
#include <map>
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

// fsck.fat -a on the volume `offset` bytes into `image`, its repairs written back in place.
ShellOutput RepairVolume(const std::string& image, std::uint64_t offset);

// Up to `count` bytes of a file from `offset` (fewer at its end, none when it cannot be read).
std::vector<std::uint8_t> ReadAt(const std::string& path, std::uint64_t offset, std::size_t count);

// The numbers of fsck.fat -v's report on a volume, by what they are: "bytes per cluster",
// "first FAT", "bit entries", "bytes per FAT", "root", "root entries", "data" (the byte offsets
// of the first FAT, the root and the data area), "data clusters", and "used clusters" from its
// summary. A number the report lacks is missing.
std::map<std::string, std::uint64_t> FsckNumbers(const std::string& text);

// A byte count as mtools writes it ("20 905 984 bytes free") before `words`; -1 when absent.
std::int64_t MtoolsBytes(const std::string& text, const std::string& words);

}  // namespace testing_support
