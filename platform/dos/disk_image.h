// The drives as the host sees them when it starts a program: the program file (a host file, or
// a copy in memory of one on a disk image, which has no host files) and the directory it
// starts in.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/disk.h"

namespace pc {

// Whether the path's drive holds a disk without host files (a disk image) now.
bool OnDiskImage(std::string_view dos_path);

// A program file of the drives as the host starts it: `path`, for a program on a disk image
// "/proc/self/fd/N" of a copy in memory whose descriptor stays open across exec and is closed
// when this goes; `name` as the disk spells it.
class HostProgram {
 public:
  HostProgram() = default;
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;
  ~HostProgram();
  std::string path;
  std::string name;
  int fd = -1;
};

// kFileNotFound or kPathNotFound for no such file, kAccessDenied for a file that is no
// program the host can start, kReadFault for a damaged file on an image.
DiskResult ProgramForHost(std::string_view dos_path, HostProgram* program);

// The host directory a host program starts in for the current directory: its own, or, where
// the disk has none (an image), an empty private directory made for the run and removed with
// whatever the program left in it when this goes.
class HostWorkDir {
 public:
  HostWorkDir() = default;
  HostWorkDir(const HostWorkDir&) = delete;
  HostWorkDir& operator=(const HostWorkDir&) = delete;
  ~HostWorkDir();
  DiskResult Take();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool private_ = false;
};

}  // namespace pc
