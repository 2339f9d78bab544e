// What a host file is when it is no plain file, in the words the refusals use.
#pragma once

#include <sys/stat.h>

#include <string>

namespace pc {

inline std::string FileKindName(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "a regular file";
}

}  // namespace pc
