// The checks of a run before anything is made or written, and the blanks of a run that did not
// start.
#include "tools/runner/run_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos/disk.h"
#include "platform/dos/faults.h"
#include "platform/frontend/output_file.h"
#include "platform/machine/file_kind.h"

namespace runner {
namespace {

// A file a run names: the same file by device and inode when it is there, by its whole path
// (its directory's real path and its name) when it is still to be made.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string missing_path;
};

FileId IdOf(const std::string& path) {
  FileId id;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) != nullptr)
    id.missing_path = std::string(resolved) + "/" + path.substr(slash + 1);
  return id;
}

bool Same(const FileId& a, const FileId& b) {
  if (a.exists || b.exists) return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino;
  return !a.missing_path.empty() && a.missing_path == b.missing_path;
}

struct Output {
  const char* option;
  const char* noun;  // as "cannot write the NOUN 'PATH'" says it
  const std::string& path;
};

// What an output is: a file (there or to be made) that another name of the run could also be,
// a stream (a FIFO, a character device such as /dev/null), or refused.
enum class OutputKind { kFile, kStream, kRefused };

// Whether `out` can be written without waiting and without harm: not a directory, a block
// device or a socket; a FIFO only while a program reads it (its write end is then held).
OutputKind CheckOutputKind(const Output& out, HeldOutputs* held, std::string* error) {
  const std::string cannot = std::string("cannot write the ") + out.noun + " '" + out.path + "': ";
  struct stat st {};
  if (stat(out.path.c_str(), &st) != 0) {
    std::size_t slash = out.path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : out.path.substr(0, slash + 1);
    if (errno != ENOENT || access(dir.c_str(), W_OK | X_OK) != 0) {
      *error = cannot + std::strerror(errno);
      return OutputKind::kRefused;
    }
    return OutputKind::kFile;
  }
  if (S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)) {
    *error = cannot + "it is " + pc::FileKindName(st.st_mode);
    return OutputKind::kRefused;
  }
  if (S_ISFIFO(st.st_mode)) {
    int fd = pc::OpenOutputFile(out.path, 0);
    if (fd < 0) {
      *error = cannot + (errno == ENXIO ? "it is a FIFO that no program reads"
                                        : std::string(std::strerror(errno)));
      return OutputKind::kRefused;
    }
    held->Hold(fd);
    return OutputKind::kStream;
  }
  if (!S_ISREG(st.st_mode)) return OutputKind::kStream;  // /dev/null, a terminal
  if (access(out.path.c_str(), W_OK) != 0) {
    *error = cannot + std::strerror(errno);
    return OutputKind::kRefused;
  }
  return OutputKind::kFile;
}

// That no output is a disk image of the drives, the key file, or an earlier output.
bool CheckOutputsApart(const RunnerOptions& o, const std::vector<Output>& outputs,
                       std::string* error) {
  std::vector<pc::DriveImageFile> images;
  if (!pc::CheckDriveOptions(o.drives, &images, error)) return false;
  const FileId keys = o.keys_file.empty() ? FileId{} : IdOf(o.keys_file);
  std::vector<FileId> earlier;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Output& out = outputs[i];
    FileId id = IdOf(out.path);
    const std::string named = std::string(out.option) + " '" + out.path + "' names ";
    for (const pc::DriveImageFile& image : images) {
      if (Same(id, IdOf(image.path))) {
        *error = named + "the disk image in drive " + image.drive + ":";
        return false;
      }
    }
    if (!o.keys_file.empty() && Same(id, keys)) {
      *error = named + "the key file";
      return false;
    }
    for (std::size_t j = 0; j < earlier.size(); ++j) {
      if (Same(id, earlier[j])) {
        *error = named + "the same file as " + outputs[j].option;
        return false;
      }
    }
    earlier.push_back(id);
  }
  return true;
}

// --fail full:L:BYTES for a drive the machine will not have.
bool CheckFillDrives(const RunnerOptions& o, std::string* error) {
  std::uint32_t letters = o.drives.empty() ? (1u << ('C' - 'A') | 1u << ('Z' - 'A')) : 0;
  for (const std::string& d : o.drives) {
    char letter = d.empty() ? '?' : d[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    if (letter >= 'A' && letter <= 'Z') letters |= 1u << (letter - 'A');
  }
  for (const std::string& text : o.faults) {
    pc::FaultSetting setting;
    if (!pc::ParseFaultSetting(text, &setting, error)) return false;
    if (setting.fill && (letters >> setting.drive & 1) == 0) {
      *error = "--fail " + text + ": the machine has no drive " +
               static_cast<char>('A' + setting.drive) + ":";
      return false;
    }
  }
  return true;
}

}  // namespace

HeldOutputs::~HeldOutputs() {
  for (int fd : fds_) close(fd);
}

bool CheckRun(const RunnerOptions& o, HeldOutputs* held, std::string* error) {
  const Output all[] = {{"--transcript", "transcript", o.transcript},
                        {"--summary", "summary", o.summary},
                        {"--fault-report", "fault report", o.fault_report},
                        {"--record", "recording", o.record}};
  std::vector<Output> compared;
  for (const Output& out : all) {
    if (out.path.empty()) continue;
    OutputKind kind = CheckOutputKind(out, held, error);
    if (kind == OutputKind::kRefused) return false;
    if (kind == OutputKind::kFile) compared.push_back(out);
  }
  return CheckOutputsApart(o, compared, error) && CheckFillDrives(o, error);
}

MadeBlanks::~MadeBlanks() {
  for (const std::string& path : paths_) unlink(path.c_str());
}

}  // namespace runner
