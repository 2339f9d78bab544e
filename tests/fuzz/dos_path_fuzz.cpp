// Fuzz target: no DOS path resolves to a host path outside its drive, whatever links the drive
// holds (here links to the host root, to a parent, to /tmp and a link loop).
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dos/disk.h"
#include "platform/machine/machine.h"
#include "tests/support/files.h"

namespace {

std::string g_root;  // canonical

std::string MakeDrive() {
  static const testing_support::TempDir kDrive;
  char canonical[PATH_MAX];
  if (kDrive.Path().empty() || realpath(kDrive.Path().c_str(), canonical) == nullptr) std::abort();
  std::string root = canonical;
  mkdir((root + "/SUB").c_str(), 0755);
  mkdir((root + "/SUB/DEEP").c_str(), 0755);
  int ignored = 0;
  ignored |= symlink("/", (root + "/ROOTLINK").c_str());
  ignored |= symlink("..", (root + "/UP").c_str());
  ignored |= symlink("../..", (root + "/SUB/UPUP").c_str());
  ignored |= symlink("/tmp", (root + "/SUB/DEEP/TMP").c_str());
  ignored |= symlink("LOOP", (root + "/LOOP").c_str());
  ignored |= symlink("SUB/DEEP", (root + "/INSIDE").c_str());
  (void)ignored;
  return root;
}

// The canonical form of the longest existing prefix of `path`.
std::string ExistingCanonical(std::string path) {
  for (;;) {
    char canonical[PATH_MAX];
    if (realpath(path.c_str(), canonical) != nullptr) return canonical;
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    path.resize(slash);
  }
}

bool Inside(const std::string& path) {
  return path == g_root ||
         (path.size() > g_root.size() && path.compare(0, g_root.size(), g_root) == 0 &&
          path[g_root.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_root.empty()) g_root = MakeDrive();
  pc::UseLocalMachine(pc::kColourMode);
  std::string error;
  if (!pc::ConfigureDrives({"C=" + g_root}, "C:\\SUB", &error)) std::abort();
  // The first byte picks the current directory, the rest is the path.
  if (size > 0) {
    const char* dirs[] = {"C:\\", "C:\\SUB", "C:\\SUB\\DEEP", "C:\\INSIDE"};
    pc::ChangeDir(dirs[data[0] % 4]);
  }
  std::string path(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                   size > 0 ? size - 1 : 0);
  std::string host;
  if (pc::ResolveHostPath(path, &host) == pc::kDiskOk) {
    if (!Inside(ExistingCanonical(host))) std::abort();
  }
  // The current directory stays on the drive too.
  if (pc::ChangeDir(path) == pc::kDiskOk) {
    std::string here;
    if (pc::CurrentHostDir(&here) != pc::kDiskOk || !Inside(ExistingCanonical(here))) std::abort();
  }
  return 0;
}
