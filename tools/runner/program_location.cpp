// The program a run starts, found on the machine's drives or on the host.
#include "tools/runner/program_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace runner {
namespace {

// "/opt/setup" gives "setup", and a path without a slash comes back whole.
std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `where->file` is filled in place and stays owned by `where`, because a program from a disk image
// runs from a copy that must last as long as the run.
bool LocateOnDrives(const RunnerOptions& o, ProgramLocation* where, std::string* error) {
  where->file = std::make_unique<pc::HostProgram>();
  pc::DiskResult r = pc::ProgramForHost(o.program, where->file.get());
  // The two results with a message of their own are tested first; what remains is reported as a
  // program not found.
  if (r == pc::kAccessDenied) {
    *error = "cannot run '" + o.program + "': not executable";
    return false;
  }
  if (r == pc::kReadFault) {
    *error = "disk error reading '" + o.program +
             "': the file is damaged on its disk (its directory entry gives more bytes than "
             "its clusters hold, or its chain is broken)";
    return false;
  }
  if (r != pc::kDiskOk) {
    *error = "no program '" + o.program + "' on the machine's drives";
    return false;
  }
  where->host_path = where->file->path;
  where->name = where->file->name;
  // Only ASCII letters change, whatever the locale: 'i' (105) becomes 'I' (73), and digits, dots
  // and other bytes stay.
  for (char& c : where->name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return true;
}

bool LocateOnHost(const RunnerOptions& o, ProgramLocation* where, std::string* error) {
  struct stat st {};
  if (stat(o.program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      access(o.program.c_str(), X_OK) != 0) {
    *error = "cannot run '" + o.program +
             "': " + (errno != 0 ? std::strerror(errno) : "not an executable file");
    return false;
  }
  // Absolute, since the program starts in another directory.
  char* absolute = realpath(o.program.c_str(), nullptr);
  where->host_path = absolute != nullptr ? absolute : o.program;
  // realpath allocated the buffer; when it failed the pointer is null, which free accepts.
  std::free(absolute);
  where->name = BaseName(o.program);
  return true;
}

}  // namespace

// The private directory is taken before the search, so both branches start the program in the same
// `host_dir`.
bool LocateProgram(const RunnerOptions& o, ProgramLocation* where, std::string* error) {
  where->work_dir = std::make_unique<pc::HostWorkDir>();
  where->work_dir->Take();
  where->host_dir = where->work_dir->Path();
  // One '/' anywhere selects the host: "./setup" is a host file, while "setup" and
  // "A:\INSTALL.EXE" are looked up on the drives.
  if (o.program.find('/') == std::string::npos) return LocateOnDrives(o, where, error);
  return LocateOnHost(o, where, error);
}

}  // namespace runner
