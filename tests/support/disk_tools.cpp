// The image tests' outside tools through the shell.
#include "tests/support/disk_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace testing_support {

// Runs external disk tools through popen and turns their printed text into values the tests can
// compare. Shell is the base that gathers output and exit status; FsckVolume and RepairVolume
// build their commands on it, and the Fsck and Mtools parsers work on text already gathered. A
// volume at a nonzero offset is first copied to a file of its own beside the image, as the checker
// is given a whole file. ReadAt takes no tool and reads bytes straight from the image.
ShellOutput Shell(const std::string& command) {
  ShellOutput out;
  std::string full = "MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.text.append(buffer, n);
  int status = pclose(p);
  // An exit code exists only when the shell ended normally; after a signal the status is -1.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// What remains after dropping empty lines, the tool's banner and the line that starts with the
// image name counts as a finding, so a clean volume gives an empty list.
std::vector<std::string> FsckFindings(const std::string& image, const std::string& text) {
  std::vector<std::string> findings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && !line.starts_with("fsck.fat ") && !line.starts_with(image))
      findings.push_back(line);
  return findings;
}

namespace {

// fsck.fat OPTIONS on a copy of the volume, then `after` (a command run with the copy's name
// as $1).
ShellOutput FsckCopy(const std::string& image, std::uint64_t offset, const std::string& options,
                     const std::string& after) {
  std::string copy = image + ".volume";
  // The status of fsck.fat is kept before the extra command runs, so the caller gets that one and
  // not the status of the copy back. The offset is in bytes although the block size is 1M, because
  // of skip_bytes.
  ShellOutput out =
      Shell("set -- '" + copy + "'; dd if='" + image + "' of=\"$1\"" +
            " bs=1M iflag=skip_bytes conv=sparse status=none skip=" + std::to_string(offset) +
            " && fsck.fat " + options + " \"$1\"; " + "status=$?; " + after + "exit $status");
  std::remove(copy.c_str());
  // Puts the image's name where the copy's was, so the text reads as if the tool had run on the
  // image. The search resumes after the inserted name.
  for (std::size_t at = out.text.find(copy); at != std::string::npos;
       at = out.text.find(copy, at + image.size()))
    out.text.replace(at, copy.size(), image);
  return out;
}

}  // namespace

ShellOutput FsckVolume(const std::string& image, std::uint64_t offset, const std::string& options) {
  if (offset == 0) return Shell("fsck.fat " + options + " '" + image + "'");
  return FsckCopy(image, offset, options, "");
}

ShellOutput RepairVolume(const std::string& image, std::uint64_t offset) {
  if (offset == 0) return Shell("fsck.fat -a '" + image + "'");
  // The repaired copy is written back at the same byte offset; notrunc keeps the image from being
  // cut, so what precedes the volume survives.
  return FsckCopy(image, offset, "-a",
                  "dd if=\"$1\" of='" + image + "' bs=1M oflag=seek_bytes conv=notrunc " +
                      "status=none seek=" + std::to_string(offset) + "; ");
}

std::vector<std::uint8_t> ReadAt(const std::string& path, std::uint64_t offset, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // Cuts the result to what was really read: fewer bytes near the end of the file, none if it
  // cannot be opened.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::map<std::string, std::uint64_t> FsckNumbers(const std::string& text) {
  std::map<std::string, std::uint64_t> numbers;
  static const std::pair<const char*, const char*> kPatterns[] = {
      {R"((\d+) bytes per cluster)", "bytes per cluster"},
      {R"(First FAT starts at byte (\d+))", "first FAT"},
      {R"((\d+) bit entries)", "bit entries"},
      {R"((\d+) bytes per FAT)", "bytes per FAT"},
      {R"(Root directory starts at byte (\d+))", "root"},
      {R"((\d+) root directory entries)", "root entries"},
      {R"(Data area starts at byte (\d+))", "data"},
      {R"((\d+) data clusters)", "data clusters"},
      {R"((\d+)/\d+ clusters)", "used clusters"},
  };
  for (auto [pattern, name] : kPatterns) {
    std::smatch m;
    // A number absent from the text gets no entry, which differs from an entry of 0. For "12/345
    // clusters" the used count is 12.
    if (std::regex_search(text, m, std::regex(pattern))) numbers[name] = std::stoull(m[1].str());
  }
  return numbers;
}

std::int64_t MtoolsBytes(const std::string& text, const std::string& words) {
  std::smatch m;
  // The words become part of the regular expression, so special characters in them act as a
  // pattern. No match gives -1.
  if (!std::regex_search(text, m, std::regex("([0-9][0-9 ]*) " + words))) return -1;
  std::string digits;
  // Digits may be grouped with blanks: "1 457 664" becomes 1457664.
  for (char c : m[1].str())
    if (c != ' ') digits += c;
  return std::stoll(digits);
}

}  // namespace testing_support
