// The image tests' outside tools through the shell.
#include "tests/support/disk_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace testing_support {

ShellOutput Shell(const std::string& command) {
  ShellOutput out;
  std::string full = "MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.text.append(buffer, n);
  int status = pclose(p);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::vector<std::string> FsckFindings(const std::string& image, const std::string& text) {
  std::vector<std::string> findings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && !line.starts_with("fsck.fat ") && !line.starts_with(image))
      findings.push_back(line);
  return findings;
}

ShellOutput FsckVolume(const std::string& image, std::uint64_t offset, const std::string& options) {
  if (offset == 0) return Shell("fsck.fat " + options + " '" + image + "'");
  std::string copy = image + ".volume";
  ShellOutput out =
      Shell("dd if='" + image + "' of='" + copy + "' bs=512 skip=" + std::to_string(offset / 512) +
            " conv=sparse status=none && fsck.fat " + options + " '" + copy + "'");
  std::remove(copy.c_str());
  for (std::size_t at = out.text.find(copy); at != std::string::npos;
       at = out.text.find(copy, at + image.size()))
    out.text.replace(at, copy.size(), image);
  return out;
}

}  // namespace testing_support
